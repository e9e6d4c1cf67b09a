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
# The two built-in repository servers, registered in this order. A name is
# what the download programs accept for a server: ASCII letters, digits and
# points.
set(KEZ_REPOSITORY_HOST_1 "kezrepo1.example.org" CACHE STRING "First built-in repository server")
set(KEZ_REPOSITORY_HOST_2 "kezrepo2.example.org" CACHE STRING "Second built-in repository server")
# Seconds a connection attempt, a send or a receive may wait for the server
# before the attempt fails and the next server is tried.
set(KEZ_FETCH_TIMEOUT_SECONDS "120" CACHE STRING "Repository connect/receive time-out, seconds")
# The fewest bytes of a reply that must arrive within each window of that
# time-out, the windows back to back from the reply's first byte; a server
# sending fewer (one byte now and then) fails the attempt, and the next
# server is tried.
set(KEZ_FETCH_LEAST_BYTES "1000" CACHE STRING
    "Repository reply: least bytes per time-out window, below which the attempt fails")
# The most parts a download may have: a first reply that announces more
# fails the download, so that no count a server announces makes it send
# request after request (an honest file needs a handful).
set(KEZ_FETCH_MOST_PARTS "100000" CACHE STRING "Repository download: most parts of one file")
# The longest metadata of a reply, in bytes (its 8-digit length prefix could
# announce up to 99,999,999), and the most members they may hold: reading a
# tree costs some twenty times its text, so these bound what a reply's
# metadata can cost. An honest reply's metadata are a few hundred bytes and
# some fifteen members.
set(KEZ_FETCH_LONGEST_METADATA "1000000" CACHE STRING
    "Repository reply: longest metadata text, bytes")
set(KEZ_FETCH_METADATA_MEMBERS "1000" CACHE STRING
    "Repository reply: most members of the metadata, nested ones included")
# Transfer-key derivation constants; they must equal the repository's. The
# templates are format texts: "%d" is a signed decimal field, "%-3.3s" a text
# field of exactly three characters, "%%" a percent sign; each template has
# a fixed length and fixed fields, in the order its arguments come.
set(KEZ_UPLOAD_TEMPLATE_A "kz%d:%d/ap%d@tn%d.upAx" CACHE STRING
    "Upload key text A: id, sequence, application id, request time")
set(KEZ_UPLOAD_TEMPLATE_B "ch%d|tn%d|tag=%-3.3s|kezup.B" CACHE STRING
    "Upload key text B: id, request time, tag")
set(KEZ_DOWNLOAD_TEMPLATE "+ap%d+tn%d+kezdl." CACHE STRING
    "Download key text: application id, request time")
set(KEZ_FILE_TEMPLATE_D "fD%d.%d.%d.%d.%d/kezup.fl" CACHE STRING
    "File upload key text D: parameters 1, 2, 4, 6, 7")
set(KEZ_FILE_TEMPLATE_E "fE%d.%d.%d.%d:kezup.ee" CACHE STRING
    "File upload key text E: parameters 2, 3, 5, 6")
set(KEZ_DOWNLOAD_SALT_1 "467ddb3277b5e974" CACHE STRING "Download key salt 1 (16 lower-case hex digits)")
set(KEZ_DOWNLOAD_SALT_2 "d768bb6e25cd290f" CACHE STRING "Download key salt 2 (16 lower-case hex digits)")
# Cut points: ascending positions 1 to 31 at which both 32-digit digests are
# cut; the key is the pieces taken in turn from the first and the second.
set(KEZ_UPLOAD_CUTS "6,13,21,28" CACHE STRING "Upload key cut points")
set(KEZ_DOWNLOAD_CUTS "4,11,19,26" CACHE STRING "Download key cut points")

foreach(var KEZ_REPOSITORY_HOST_1 KEZ_REPOSITORY_HOST_2)
  if(NOT "${${var}}" MATCHES "^[A-Za-z0-9.]+$")
    message(FATAL_ERROR "${var} must be a host name of ASCII letters, digits and points")
  endif()
endforeach()
if(NOT KEZ_FETCH_TIMEOUT_SECONDS MATCHES "^[1-9][0-9]?[0-9]?[0-9]?$")
  message(FATAL_ERROR "KEZ_FETCH_TIMEOUT_SECONDS must be a whole number of seconds, 1 to 9999")
endif()
if(NOT KEZ_FETCH_LEAST_BYTES MATCHES "^[1-9][0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?$")
  message(FATAL_ERROR "KEZ_FETCH_LEAST_BYTES must be a whole number of bytes, 1 to 999999999")
endif()

if(NOT KEZ_FETCH_MOST_PARTS MATCHES "^[1-9][0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?$")
  message(FATAL_ERROR "KEZ_FETCH_MOST_PARTS must be a whole number of parts, 1 to 999999999")
endif()
if(NOT KEZ_FETCH_LONGEST_METADATA MATCHES "^[1-9][0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?$"
   OR KEZ_FETCH_LONGEST_METADATA LESS 3)
  message(FATAL_ERROR "KEZ_FETCH_LONGEST_METADATA must be a whole number of bytes, 3 to 99999999")
endif()
if(NOT KEZ_FETCH_METADATA_MEMBERS MATCHES "^[1-9][0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?$")
  message(FATAL_ERROR "KEZ_FETCH_METADATA_MEMBERS must be a whole number of members, 1 to 99999999")
endif()

# kez_check_key_template(VAR LENGTH FIELDS...): the template has LENGTH
# characters, only printable ASCII without quotes, backslashes or ";", and its
# conversions are exactly FIELDS ("d" or "s3"), in that order.
function(kez_check_key_template var length)
  set(text "${${var}}")
  string(LENGTH "${text}" actual)
  if(NOT actual EQUAL length)
    message(FATAL_ERROR "${var} must be ${length} characters long, not ${actual}")
  endif()
  string(FIND "${text}" "\"" quote)
  string(FIND "${text}" "\\" backslash)
  if(NOT text MATCHES "^[ -~]*$" OR text MATCHES ";" OR quote GREATER -1 OR backslash GREATER -1)
    message(FATAL_ERROR "${var} may hold only printable ASCII without quotes, backslashes or \";\"")
  endif()
  string(REPLACE "%%" "" rest "${text}")
  string(REGEX MATCHALL "%(d|-3\\.3s)" found "${rest}")
  string(REGEX REPLACE "%(d|-3\\.3s)" "" rest "${rest}")
  if(rest MATCHES "%")
    message(FATAL_ERROR "${var}: only the conversions %d, %-3.3s and %% are allowed")
  endif()
  list(TRANSFORM found REPLACE "^%d$" "d")
  list(TRANSFORM found REPLACE "^%-3\\.3s$" "s3")
  if(NOT "${found}" STREQUAL "${ARGN}")
    string(REPLACE ";" " " want "${ARGN}")
    message(FATAL_ERROR "${var} must have the fields ${want}, in that order")
  endif()
endfunction()
kez_check_key_template(KEZ_UPLOAD_TEMPLATE_A 22 d d d d)
kez_check_key_template(KEZ_UPLOAD_TEMPLATE_B 28 d d s3)
kez_check_key_template(KEZ_DOWNLOAD_TEMPLATE 17 d d)
kez_check_key_template(KEZ_FILE_TEMPLATE_D 25 d d d d d)
kez_check_key_template(KEZ_FILE_TEMPLATE_E 22 d d d d)

foreach(var KEZ_DOWNLOAD_SALT_1 KEZ_DOWNLOAD_SALT_2)
  if(NOT "${${var}}" MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "${var} must be 16 lower-case hexadecimal digits")
  endif()
  string(LENGTH "${${var}}" actual)
  if(NOT actual EQUAL 16)
    message(FATAL_ERROR "${var} must be 16 lower-case hexadecimal digits")
  endif()
endforeach()

foreach(var KEZ_UPLOAD_CUTS KEZ_DOWNLOAD_CUTS)
  if(NOT "${${var}}" MATCHES "^[0-9]+(,[0-9]+)*$")
    message(FATAL_ERROR "${var} must be a comma-separated list of positions")
  endif()
  string(REPLACE "," ";" cuts "${${var}}")
  set(previous 0)
  foreach(cut IN LISTS cuts)
    if(cut LESS_EQUAL previous OR cut GREATER 31)
      message(FATAL_ERROR "${var} must ascend strictly between 1 and 31")
    endif()
    set(previous ${cut})
  endforeach()
endforeach()

# --- Download programs ---
# The text that switches kezgene and kezlink into debug mode when given as
# the value of their -# flag: five characters, taken exactly as written (the
# default begins with a blank, so it is typed quoted, as "-# -kzd"). It is
# compared only, never shown.
set(KEZ_DEBUG_ACCESS_TEXT " -kzd" CACHE STRING "Debug access text of the download programs (5 characters)")
string(LENGTH "${KEZ_DEBUG_ACCESS_TEXT}" kez_debug_text_length)
string(FIND "${KEZ_DEBUG_ACCESS_TEXT}" "\"" kez_debug_text_quote)
string(FIND "${KEZ_DEBUG_ACCESS_TEXT}" "\\" kez_debug_text_backslash)
if(NOT kez_debug_text_length EQUAL 5 OR NOT KEZ_DEBUG_ACCESS_TEXT MATCHES "^[ -~]*$"
   OR kez_debug_text_quote GREATER -1 OR kez_debug_text_backslash GREATER -1)
  message(FATAL_ERROR "KEZ_DEBUG_ACCESS_TEXT must be 5 printable ASCII characters without quotes"
                      " or backslashes")
endif()

# --- Transfer file naming ---
# The per-file password of a transfer file is the first 32 characters of
# the two prefix pieces, the file's name and the fill alphabet; they must
# equal the values with which the stored transfer files were made. The
# pieces stand in a C string, so they are printable ASCII without quotes,
# backslashes or ";".
set(KEZ_TRANSFER_PREFIX_1 "Kz7fRq" CACHE STRING "Transfer file password prefix, first piece (6 characters)")
set(KEZ_TRANSFER_PREFIX_2 "w2Hn9x" CACHE STRING "Transfer file password prefix, second piece (6 characters)")
set(KEZ_TRANSFER_ALPHABET "5uqbofys19ixn6lkd8hrcwptj3vg40ez7a2m5" CACHE STRING
    "Transfer file password fill (37 digits and lower-case letters)")

# Printable ASCII but for '"', ';' and '\': the class holds "]" to "~", " "
# and "!", "#" to ":", and "<" to "[".
foreach(var KEZ_TRANSFER_PREFIX_1 KEZ_TRANSFER_PREFIX_2)
  string(LENGTH "${${var}}" actual)
  if(NOT actual EQUAL 6 OR NOT "${${var}}" MATCHES "^[]-~ !#-:<-[]*$")
    message(FATAL_ERROR "${var} must be 6 printable ASCII characters without quotes,"
                        " backslashes or \";\"")
  endif()
endforeach()
# Only 36 digits and lower-case letters exist, so one of the 37 repeats.
string(LENGTH "${KEZ_TRANSFER_ALPHABET}" actual)
if(NOT actual EQUAL 37 OR NOT KEZ_TRANSFER_ALPHABET MATCHES "^[0-9a-z]*$")
  message(FATAL_ERROR "KEZ_TRANSFER_ALPHABET must be 37 characters, each a digit or a lower-case"
                      " letter")
endif()

configure_file(${PROJECT_SOURCE_DIR}/core/kez_settings.h.in
               ${PROJECT_BINARY_DIR}/generated/kez_settings.h @ONLY)
