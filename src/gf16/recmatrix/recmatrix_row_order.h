#ifndef PAR2_GF16_RECMATRIX_ROW_ORDER_H
#define PAR2_GF16_RECMATRIX_ROW_ORDER_H

#include <cstdint>
#include <functional>
#include <vector>

class Galois16Mul;

// Work on rows [first, last) with the calling thread's mutable scratch.
typedef void (*RecMatrixRowTask)(void* context, unsigned first, unsigned last, void* mutScratch);
// Runs a task over [first, last), possibly split over several threads, and
// returns when all of it is done.
typedef std::function<void(unsigned first, unsigned last, RecMatrixRowTask task, void* context)> RecMatrixRowRunner;

enum class RecMatrixRowOrder {
  Ordered,          // the first rows of `recovery` now solve the system without a zero pivot
  TooFewExponents,  // the exponents left cannot solve it; `recovery` holds them, sorted
  OutOfMemory       // nothing was changed
};

// The inverter eliminates without exchanging rows, so an order of the
// recovery exponents whose leading minor is zero looks singular although the
// system may be solvable, and a row that is truly dependent may sit anywhere.
// This chooses the rows and their order: each candidate exponent, in order, is
// kept only when its row over the missing inputs is independent of the rows
// kept before it (Gaussian elimination over that block alone), and the kept
// rows are then put in an order whose leading minors are all non-zero. So the
// system is solved whenever the candidates span the missing inputs, and a
// further candidate never makes it fail.
//
// The first missingInputs.size() entries of `recovery` are the rows, the rest
// the spare exponents in the order they are to be tried; every candidate given
// up is counted in `dropped`. On Ordered, `recovery` holds the kept rows in
// their new order followed by the spares not needed. `mutScratch` belongs to
// the calling thread; row updates go through `runRows`.
RecMatrixRowOrder recmatrix_order_rows(const Galois16Mul& gf, void* mutScratch, const RecMatrixRowRunner& runRows,
                                       const std::vector<unsigned>& missingInputs, std::vector<uint16_t>& recovery,
                                       unsigned& dropped);

#endif
