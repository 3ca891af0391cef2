// Parameter list entries completed from the registry: the type of the
// table holding each key and the words of its bytes.
#include <string>

#include "inputs.h"
#include "pdd.h"

namespace {

// Completes parsed entries in place with the type and word count their list left out, and checks
// given types. resolve_param_list sends each entry through the registry or, when none was passed,
// through checks on the entry alone. It stops at the first failure, so entries before it are
// already changed.
bool fail(ParamListError& error, int line, const std::string& message) {
  error.line = line;
  error.message = message;
  return false;
}

std::string param_type_text(int32_t code) {
  const ParamTypeInfo* t = param_type_info(code);
  return t != nullptr ? t->name : std::to_string(code);
}

std::string key_text(const ConfigRecord& r) {
  return "Func " + std::to_string(r.func) + " Inst " + std::to_string(r.inst) + " Chan " +
         std::to_string(r.chan) + " Param " + std::to_string(r.param) + " (" + r.name + ")";
}

bool is_bytes_type(int32_t code) {
  // A value_bytes of 0 marks a type without a fixed width, whose size must come from the list or
  // the row. Unknown codes count as fixed width.
  const ParamTypeInfo* t = param_type_info(code);
  return t != nullptr && t->value_bytes == 0;
}

// Words a byte value of `length` bytes takes, rounded up.
int32_t words_of(uint32_t length) { return int32_t((uint64_t(length) + 3) / 4); }

bool resolve_without_registry(ParamListEntry& e, bool allow_missing, ParamListError& error) {
  ConfigRecord& r = e.record;
  // This comes first because the checks below read r.ptype, which means nothing when the column
  // was left out.
  if (!e.has_ptype)
    return fail(error, e.line, key_text(r) + ": Ptype is left out and no registry is given to take it from");
  if (param_type_info(r.ptype) == nullptr && !allow_missing)
    return fail(error, e.line,
                key_text(r) + ": type code " + std::to_string(r.ptype) + " names no parameter type");
  if (!e.has_dpsize && is_bytes_type(r.ptype))
    return fail(error, e.line,
                key_text(r) + ": DPSIZE is left out for a " + param_type_text(r.ptype) +
                    " parameter and no registry is given to take it from");
  if (!e.has_dpsize) r.dpsize = 1;
  return true;
}

bool resolve_with_registry(ParamListEntry& e, const Pdd& pdd, bool allow_missing, ParamListError& error) {
  ConfigRecord& r = e.record;
  int32_t type = 0, buffer = 0;
  int32_t row = pdd_find_param(pdd, r.func, r.inst, r.chan, r.param, &type, &buffer);
  if (row < 0) {
    if (!allow_missing) return fail(error, e.line, key_text(r) + " is not in the registry");
    // Even with allow_missing the type must be known, and without a row only the list can give it.
    if (!e.has_ptype)
      return fail(error, e.line, key_text(r) + " is not in the registry, and its Ptype is left out");
    if (!e.has_dpsize) r.dpsize = 1;
    return true;
  }
  // allow_missing also lets a differing Ptype through, and the record then keeps the type from the
  // list.
  if (e.has_ptype && r.ptype != type && !allow_missing)
    return fail(error, e.line,
                key_text(r) + ": Ptype " + param_type_text(r.ptype) + " is given, the registry holds it as " +
                    param_type_text(type));
  if (!e.has_ptype) r.ptype = type;
  if (!e.has_dpsize) {
    // The value is read as the registry's type, so its size follows the row.
    ParamRow p;
    bool bytes = is_bytes_type(type) && pdd_param_row(pdd, type, uint32_t(row), p);
    // A 10-byte value takes (10 + 3) / 4 = 3 words. Fixed-width types, and rows that cannot be
    // read, get 1.
    r.dpsize = bytes ? words_of(p.length) : 1;
  }
  return true;
}

}  // namespace

bool resolve_param_list(std::vector<ParamListEntry>& entries, const Pdd* pdd, bool allow_missing,
                        ParamListError& error) {
  // One registry serves the whole list, so every entry takes the same path.
  for (ParamListEntry& e : entries) {
    bool ok = pdd != nullptr ? resolve_with_registry(e, *pdd, allow_missing, error)
                             : resolve_without_registry(e, allow_missing, error);
    if (!ok) return false;
  }
  return true;
}
