// The method of the generated listing, built as it was written.
#include "create_tables.h"

// The listing declares errno in the classic way ("extern int errno;"); with the C library's
// macro in force that would redeclare the function behind it.
#undef errno

#include "stock_listing.inc"
