# Build-time settings of the suite: values that are built into the programs
# rather than read from a file (server host names, access texts, derivation
# constants, the catalogue address). Each is a cache variable with a default,
# so a build can set its own with -D<NAME>=<value>; all of them reach the code
# through the one generated header kez_settings.h (template
# core/kez_settings.h.in), which the core library exports.
#
# Settings whose shape the code relies on are checked here, so that a wrong
# value stops the configure step instead of reaching a program.

# --- HTML data dictionary ---
# The resource's web catalogue, into which the data dictionary links each
# field and data-coding: scheme, host and path, without a final "/" (the
# page paths appended to it begin with one). It stands unescaped in the
# page's href attributes, so only URL characters that need no escaping there
# are accepted.
set(KEZ_CATALOGUE_BASE "https://catalogue.corvane.example/showcase" CACHE STRING
    "Base address of the web catalogue that the HTML data dictionary links into")
if(NOT KEZ_CATALOGUE_BASE MATCHES "^https?://[A-Za-z0-9.-]+(:[0-9]+)?(/[A-Za-z0-9._~%-]+)*$")
  message(FATAL_ERROR "KEZ_CATALOGUE_BASE must be http(s)://host[:port][/path] without a final"
                      " \"/\", quotes, blanks or query: \"${KEZ_CATALOGUE_BASE}\"")
endif()

# --- Repository fetch ---

# --- Download programs ---

# --- Transfer file naming ---

configure_file(${PROJECT_SOURCE_DIR}/core/kez_settings.h.in
               ${PROJECT_BINARY_DIR}/generated/kez_settings.h @ONLY)
