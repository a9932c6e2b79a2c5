/* A library that the loader takes for libpq.so.5 and that holds none of its functions. */
int pdx_libpq_stub;
