// The multi-buffer MD5 front: planning of back ends per level and driving
// them as one object.
#include "hasher/md5multi.h"

#include <cstring>
#include <stdexcept>

namespace {

template <typename BackEnd>
std::unique_ptr<IMD5Multi> make() {
  return std::unique_ptr<IMD5Multi>(new BackEnd());
}

struct ClassRow {
  const char* name;
  int regions;
  bool available;
  std::unique_ptr<IMD5Multi> (*create)();
};

#define MD5MULTI_ROW(Class) \
  { #Class, Class::getNumRegions(), Class::isAvailable, &make < Class> }
const ClassRow kClasses[kMD5MultiClassCount] = {
    MD5MULTI_ROW(MD5Multi_Scalar),     MD5MULTI_ROW(MD5Multi2_Scalar),    MD5MULTI_ROW(MD5Multi_SSE),
    MD5MULTI_ROW(MD5Multi2_SSE),       MD5MULTI_ROW(MD5Multi_XOP),        MD5MULTI_ROW(MD5Multi2_XOP),
    MD5MULTI_ROW(MD5Multi_AVX512_128), MD5MULTI_ROW(MD5Multi_AVX512_256), MD5MULTI_ROW(MD5Multi_AVX2),
    MD5MULTI_ROW(MD5Multi2_AVX2),      MD5MULTI_ROW(MD5Multi_AVX512),     MD5MULTI_ROW(MD5Multi2_AVX512),
};
#undef MD5MULTI_ROW

struct LevelRow {
  MD5MultiClass wide;
  // Remainder candidates in the order they are tried; the first that holds
  // the remainder is taken. Narrow members come first so that a remainder
  // wastes as few lanes as the level allows.
  std::vector<MD5MultiClass> candidates;
};

const LevelRow& levelRow(MD5MultiLevels level) {
  static const LevelRow rows[] = {
      // 0 "Scalar"
      {MD5MULTI2_SCALAR, {MD5MULTI_SCALAR, MD5MULTI2_SCALAR}},
      // 1 "SSE2"
      {MD5MULTI2_SSE, {MD5MULTI_SCALAR, MD5MULTI2_SCALAR, MD5MULTI_SSE, MD5MULTI2_SSE}},
      // 2 "AVX2"
      {MD5MULTI2_AVX2, {MD5MULTI_SCALAR, MD5MULTI2_SCALAR, MD5MULTI_SSE, MD5MULTI_AVX2, MD5MULTI2_SSE, MD5MULTI2_AVX2}},
      // 3 "XOP": processors with XOP have no AVX2.
      {MD5MULTI2_XOP, {MD5MULTI_SCALAR, MD5MULTI2_SCALAR, MD5MULTI_XOP, MD5MULTI_SSE, MD5MULTI2_XOP, MD5MULTI2_SSE}},
      // 4 "AVX512F"
      {MD5MULTI2_AVX512,
       {MD5MULTI_SCALAR, MD5MULTI2_SCALAR, MD5MULTI_SSE, MD5MULTI_AVX2, MD5MULTI_AVX512, MD5MULTI2_SSE, MD5MULTI2_AVX2,
        MD5MULTI2_AVX512}},
      // 5 "AVX512VL": the narrow remainders on 128- and 256-bit AVX-512.
      {MD5MULTI2_AVX512,
       {MD5MULTI_SCALAR, MD5MULTI2_SCALAR, MD5MULTI_AVX512_128, MD5MULTI_SSE, MD5MULTI_AVX512_256, MD5MULTI_AVX2,
        MD5MULTI_AVX512, MD5MULTI2_SSE, MD5MULTI2_AVX2, MD5MULTI2_AVX512}},
  };
  const int index = level >= MD5MULT_SCALAR && level <= MD5MULT_AVX512VL ? level : MD5MULT_SCALAR;
  return rows[index];
}

}  // namespace

int md5multi_classRegions(MD5MultiClass cls) {
  return kClasses[cls].regions;
}
const char* md5multi_className(MD5MultiClass cls) {
  return kClasses[cls].name;
}
std::unique_ptr<IMD5Multi> md5multi_create(MD5MultiClass cls) {
  return kClasses[cls].create();
}

MD5MultiPlan md5multi_plan(MD5MultiLevels level, int regions) {
  const LevelRow& row = levelRow(level);
  MD5MultiPlan plan;
  const int wideRegions = kClasses[row.wide].regions;
  int remaining = regions > 0 ? regions : 0;
  for (; remaining >= wideRegions; remaining -= wideRegions) plan.backEnds.push_back(row.wide);
  if (remaining == 0) return plan;
  for (MD5MultiClass candidate : row.candidates) {
    if (kClasses[candidate].regions >= remaining) {
      plan.backEnds.push_back(candidate);
      plan.lastSpareLanes = kClasses[candidate].regions - remaining;
      break;
    }
  }
  return plan;
}

bool md5multi_levelAvailableWith(MD5MultiLevels level, const bool (&built)[kMD5MultiClassCount]) {
  if (level < MD5MULT_SCALAR || level > MD5MULT_AVX512VL) return false;
  const LevelRow& row = levelRow(level);
  if (!built[row.wide]) return false;
  for (MD5MultiClass candidate : row.candidates)
    if (!built[candidate]) return false;
  return true;
}

bool md5multi_levelAvailable(MD5MultiLevels level) {
  bool built[kMD5MultiClassCount];
  for (int c = 0; c < kMD5MultiClassCount; ++c) built[c] = kClasses[c].available;
  return md5multi_levelAvailableWith(level, built);
}

MD5Multi::MD5Multi(int regions) {
  if (regions < 1) throw std::invalid_argument("MD5Multi: at least one region is needed");
  // A level whose classes are not all built (or one of another processor
  // family) is never constructed from.
  const MD5MultiLevels level = md5multi_levelAvailable(HasherMD5Multi_level) ? HasherMD5Multi_level : MD5MULT_SCALAR;
  const MD5MultiPlan plan = md5multi_plan(level, regions);
  for (MD5MultiClass cls : plan.backEnds) {
    backEnds.push_back(md5multi_create(cls));
    backEndRegions.push_back(kClasses[cls].regions);
  }
  lastSpareLanes = plan.lastSpareLanes;
  if (lastSpareLanes) regionScratch.resize(backEndRegions.back());
}

MD5Multi::~MD5Multi() = default;

void MD5Multi::update(const void* const* regions, size_t len) {
  const void* const* slice = regions;
  const size_t last = backEnds.size() - 1;
  for (size_t k = 0; k < last; ++k) {
    backEnds[k]->update(slice, len);
    slice += backEndRegions[k];
  }
  if (lastSpareLanes == 0) {
    backEnds[last]->update(slice, len);
    return;
  }
  // Spare lanes hash the last back end's first region again, so that every
  // lane always sees a valid region of the full length.
  const int own = backEndRegions[last] - lastSpareLanes;
  for (int i = 0; i < backEndRegions[last]; ++i) regionScratch[i] = i < own ? slice[i] : slice[0];
  backEnds[last]->update(regionScratch.data(), len);
}

void MD5Multi::end() {
  for (auto& backEnd : backEnds) backEnd->end();
}

void MD5Multi::reset() {
  for (auto& backEnd : backEnds) backEnd->reset();
}

void MD5Multi::get1(unsigned index, void* out) {
  for (size_t k = 0; k < backEnds.size(); ++k) {
    const unsigned lanes = static_cast<unsigned>(backEndRegions[k]);
    if (index < lanes) {
      backEnds[k]->get1(index, out);
      return;
    }
    index -= lanes;
  }
}

void MD5Multi::get(void* out) {
  uint8_t* dst = static_cast<uint8_t*>(out);
  const size_t last = backEnds.size() - 1;
  for (size_t k = 0; k < last; ++k) {
    backEnds[k]->get(dst);
    dst += 16 * backEndRegions[k];
  }
  if (lastSpareLanes == 0) {
    backEnds[last]->get(dst);
    return;
  }
  // The spare lanes' digests are not the caller's: read through a buffer as
  // large as the widest back end.
  static_assert(MD5Multi2_AVX512::getNumRegions() == 32, "no back end has more lanes");
  uint8_t all[16 * 32] = {};
  backEnds[last]->get(all);
  std::memcpy(dst, all, 16 * static_cast<size_t>(backEndRegions[last] - lastSpareLanes));
}
