// The 8-bit Galois field of PAR 1.0 recovery data: GF(2^8) with the
// polynomial x^8 + x^4 + x^3 + x^2 + 1 (285) and the generator 2.
#ifndef PAR2_ENGINES_GALOIS8_H
#define PAR2_ENGINES_GALOIS8_H

#include <cstddef>
#include <cstdint>

// One field element. Products, quotients and powers go through one
// process-wide table: the log table (indices 0 .. Count-1) followed by the
// antilog table (indices Count .. 2*Count-1).
template <unsigned int bits, unsigned int generator, typename valuetype>
class Galois {
 public:
  typedef valuetype ValueType;
  static const unsigned int Bits = bits;
  static const unsigned int Count = 1u << bits;
  static const unsigned int Limit = Count - 1;
  static const unsigned int Generator = generator;

  static ValueType table[2 * (1u << bits)];

  // Fills the table once; later calls do nothing.
  static void BuildTable();

  static ValueType Log(ValueType v) { return table[v]; }
  static ValueType ALog(unsigned int i) { return table[Count + i]; }

  Galois() : value(0) {}
  Galois(ValueType v) : value(v) {}

  ValueType Value() const { return value; }
  bool operator==(const Galois& o) const { return value == o.value; }
  bool operator!=(const Galois& o) const { return value != o.value; }

  // Addition and subtraction are both XOR.
  Galois operator+(const Galois& o) const { return Galois(static_cast<ValueType>(value ^ o.value)); }
  Galois operator-(const Galois& o) const { return Galois(static_cast<ValueType>(value ^ o.value)); }
  Galois& operator+=(const Galois& o) {
    value ^= o.value;
    return *this;
  }
  Galois& operator-=(const Galois& o) {
    value ^= o.value;
    return *this;
  }

  Galois operator*(const Galois& o) const {
    if (value == 0 || o.value == 0) return Galois(0);
    unsigned int sum = unsigned(Log(value)) + unsigned(Log(o.value));
    if (sum >= Limit) sum -= Limit;
    return Galois(ALog(sum));
  }
  Galois& operator*=(const Galois& o) { return *this = *this * o; }

  // Division by zero has no meaning; the callers never divide by zero and
  // get 0 if they did.
  Galois operator/(const Galois& o) const {
    if (value == 0 || o.value == 0) return Galois(0);
    int diff = int(Log(value)) - int(Log(o.value));
    if (diff < 0) diff += Limit;
    return Galois(ALog(unsigned(diff)));
  }
  Galois& operator/=(const Galois& o) { return *this = *this / o; }

  // a^0 is 1 for every a, 0 included.
  Galois pow(unsigned int exponent) const {
    if (exponent == 0) return Galois(1);
    if (value == 0) return Galois(0);
    unsigned long long e = (static_cast<unsigned long long>(Log(value)) * exponent) % Limit;
    return Galois(ALog(static_cast<unsigned int>(e)));
  }

 private:
  ValueType value;
};

template <unsigned int bits, unsigned int generator, typename valuetype>
valuetype Galois<bits, generator, valuetype>::table[2 * (1u << bits)];

template <unsigned int bits, unsigned int generator, typename valuetype>
void Galois<bits, generator, valuetype>::BuildTable() {
  static bool built = false;
  if (built) return;
  unsigned int b = 1;
  for (unsigned int l = 0; l < Limit; l++) {
    table[Count + l] = static_cast<ValueType>(b);
    table[b] = static_cast<ValueType>(l);
    b <<= 1;
    if (b & Count) b ^= generator;
  }
  table[0] = static_cast<ValueType>(Limit);
  table[Count + Limit] = 0;
  built = true;
}

typedef Galois<8u, 285u, unsigned char> Galois8;

// The 256 x 256 product table: entry [a * 256 + b] is a * b. Builds the log
// table first when start-up has not yet done so.
void BuildGalois8ProductTable(unsigned char* table);

#endif
