#include "engines/par1/galois8.h"

namespace {

// Builds the log/antilog table before main runs, so that it is only read
// afterwards.
struct Galois8TableInit {
  Galois8TableInit() { Galois8::BuildTable(); }
};
const Galois8TableInit galois8_table_init;

}  // namespace

void BuildGalois8ProductTable(unsigned char* table) {
  Galois8::BuildTable();
  for (unsigned int a = 0; a < Galois8::Count; a++) {
    for (unsigned int b = 0; b < Galois8::Count; b++) {
      table[a * Galois8::Count + b] =
          (Galois8(static_cast<unsigned char>(a)) * Galois8(static_cast<unsigned char>(b))).Value();
    }
  }
}
