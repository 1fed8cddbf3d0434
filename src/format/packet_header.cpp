#include "format/packet_header.h"

const PACKET_MAGIC packet_magic = {'P', 'A', 'R', '2', '\0', 'P', 'K', 'T'};
const PACKET_TYPE mainpacket_type = {'P', 'A', 'R', ' ', '2', '.', '0', '\0',
                                     'M', 'a', 'i', 'n', '\0', '\0', '\0', '\0'};
const PACKET_TYPE filedescriptionpacket_type = {'P', 'A', 'R', ' ', '2', '.', '0', '\0',
                                                'F', 'i', 'l', 'e', 'D', 'e', 's', 'c'};
const PACKET_TYPE fileverificationpacket_type = {'P', 'A', 'R', ' ', '2', '.', '0', '\0',
                                                 'I', 'F', 'S', 'C', '\0', '\0', '\0', '\0'};
const PACKET_TYPE recoveryblockpacket_type = {'P', 'A', 'R', ' ', '2', '.', '0', '\0',
                                              'R', 'e', 'c', 'v', 'S', 'l', 'i', 'c'};
const PACKET_TYPE creatorpacket_type = {'P', 'A', 'R', ' ', '2', '.', '0', '\0',
                                        'C', 'r', 'e', 'a', 't', 'o', 'r', '\0'};
