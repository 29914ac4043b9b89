// libzip for the executable, loaded the first time a backup needs it.
//
// Only the backup actions write or read zip archives, yet a library the
// executable is linked to is loaded, with everything it needs in turn (the
// shared OpenSSL among them), by every process before main runs. So the
// executable is linked to these stand-ins instead: each loads the system's
// libzip on its first call and hands the call on to the function of the same
// name there. The core's code calls libzip as usual; the window module and
// the tests link libzip as usual.
//
// A libzip function that the core starts to use is added to the list below;
// the executable's link names any that is missing.
#include <dlfcn.h>
#include <zip.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#ifndef TIDEWELL_LIBZIP
#define TIDEWELL_LIBZIP "libzip.so"
#endif

// The stand-ins serve this executable's own calls only: the libraries it
// loads (libzip itself, the window module) never bind to them.
#pragma GCC visibility push(hidden)

namespace {

// The function `name` of libzip. Without libzip the process cannot do what
// it was asked, and ends as the dynamic loader would have ended it at start.
void* symbol(const char* name) {
  static void* const library = [] {
    void* handle = ::dlopen(TIDEWELL_LIBZIP, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      std::fprintf(stderr, "tidewell: %s\n", ::dlerror());
      std::_Exit(127);
    }
    return handle;
  }();
  void* f = ::dlsym(library, name);
  if (!f) {
    std::fprintf(stderr, "tidewell: %s\n", ::dlerror());
    std::_Exit(127);
  }
  return f;
}

}  // namespace

// Each stand-in finds its function once.
#define TIDEWELL_ZIP_FORWARD(result, name, params, args)                           \
  extern "C" result name params {                                                  \
    static const auto f = reinterpret_cast<result(*) params>(symbol(#name));      \
    return f args;                                                                 \
  }

TIDEWELL_ZIP_FORWARD(void, zip_error_init, (zip_error_t * e), (e))
TIDEWELL_ZIP_FORWARD(void, zip_error_fini, (zip_error_t * e), (e))
TIDEWELL_ZIP_FORWARD(void, zip_error_set, (zip_error_t * e, int ze, int se), (e, ze, se))
TIDEWELL_ZIP_FORWARD(const char*, zip_error_strerror, (zip_error_t * e), (e))
TIDEWELL_ZIP_FORWARD(zip_int64_t, zip_error_to_data, (const zip_error_t* e, void* data, zip_uint64_t n),
                     (e, data, n))
TIDEWELL_ZIP_FORWARD(void, zip_stat_init, (zip_stat_t * st), (st))
TIDEWELL_ZIP_FORWARD(zip_source_t*, zip_source_function, (zip_t * z, zip_source_callback cb, void* ud),
                     (z, cb, ud))
TIDEWELL_ZIP_FORWARD(zip_source_t*, zip_source_buffer_create,
                     (const void* data, zip_uint64_t n, int freep, zip_error_t* e), (data, n, freep, e))
TIDEWELL_ZIP_FORWARD(zip_error_t*, zip_source_error, (zip_source_t * s), (s))
TIDEWELL_ZIP_FORWARD(void, zip_source_keep, (zip_source_t * s), (s))
TIDEWELL_ZIP_FORWARD(void, zip_source_free, (zip_source_t * s), (s))
TIDEWELL_ZIP_FORWARD(int, zip_source_open, (zip_source_t * s), (s))
TIDEWELL_ZIP_FORWARD(zip_int64_t, zip_source_read, (zip_source_t * s, void* data, zip_uint64_t n), (s, data, n))
TIDEWELL_ZIP_FORWARD(int, zip_source_stat, (zip_source_t * s, zip_stat_t* st), (s, st))
TIDEWELL_ZIP_FORWARD(int, zip_source_close, (zip_source_t * s), (s))
TIDEWELL_ZIP_FORWARD(zip_t*, zip_open_from_source, (zip_source_t * s, int flags, zip_error_t* e), (s, flags, e))
TIDEWELL_ZIP_FORWARD(zip_error_t*, zip_get_error, (zip_t * z), (z))
TIDEWELL_ZIP_FORWARD(zip_int64_t, zip_file_add, (zip_t * z, const char* name, zip_source_t* s, zip_flags_t flags),
                     (z, name, s, flags))
TIDEWELL_ZIP_FORWARD(int, zip_set_file_compression, (zip_t * z, zip_uint64_t i, zip_int32_t m, zip_uint32_t level),
                     (z, i, m, level))
TIDEWELL_ZIP_FORWARD(int, zip_file_set_dostime,
                     (zip_t * z, zip_uint64_t i, zip_uint16_t time, zip_uint16_t date, zip_flags_t flags),
                     (z, i, time, date, flags))
TIDEWELL_ZIP_FORWARD(int, zip_file_set_external_attributes,
                     (zip_t * z, zip_uint64_t i, zip_flags_t flags, zip_uint8_t os, zip_uint32_t attributes),
                     (z, i, flags, os, attributes))
TIDEWELL_ZIP_FORWARD(int, zip_close, (zip_t * z), (z))
TIDEWELL_ZIP_FORWARD(void, zip_discard, (zip_t * z), (z))

// The command set of a source callback: the bits of the commands listed up
// to the first negative one, as libzip itself builds it (it takes a list of
// arguments, so it cannot be handed on).
extern "C" zip_int64_t zip_source_make_command_bitmap(zip_source_cmd_t command, ...) {
  zip_int64_t bitmap = 0;
  va_list rest;
  va_start(rest, command);
  for (int c = command; c >= 0; c = va_arg(rest, int)) bitmap |= ZIP_SOURCE_MAKE_COMMAND_BITMASK(c);
  va_end(rest);
  return bitmap;
}

#pragma GCC visibility pop
