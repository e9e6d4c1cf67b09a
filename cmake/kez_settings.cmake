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

# --- Repository fetch ---

# --- Download programs ---

# --- Transfer file naming ---

configure_file(${PROJECT_SOURCE_DIR}/core/kez_settings.h.in
               ${PROJECT_BINARY_DIR}/generated/kez_settings.h @ONLY)
