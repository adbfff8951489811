#include "product/identity.h"

#ifndef TARVIN_COMMIT
#error "TARVIN_COMMIT must name the commit identifier"
#endif

namespace tarvin {

const char commit_id[] = TARVIN_COMMIT;
static_assert(sizeof(commit_id) == commit_id_size + 1, "the commit identifier has 40 characters");

namespace {
// Read by no code, only by people and tools that inspect the file: kept through the
// linker's section collection by "used" and "retain".
[[gnu::used, gnu::retain]] const char what_string[] = TARVIN_WHAT_STRING_PREFIX TARVIN_COMMIT;
static_assert(sizeof(what_string) == 77, "the what-string is 77 bytes with its NUL");
}  // namespace

}  // namespace tarvin
