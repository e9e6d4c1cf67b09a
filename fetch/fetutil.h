// FETCH_UTIL: the download driver of kezgene and kezlink, and the settings
// of the process that it and the programs share.
//
// The programs set the settings while they read their command line (key
// file, server script, switches, user name, request sequence number) and
// make the server list `target`; loadAuthentication reads the key file into
// app_id and enc_key. fetchFile then downloads every part of one file:
// each attempt (fetchBody) sends the request to one server of the list and
// checks its reply step by step (REPOSITORY_REPLY); failed attempts move on
// to the next server for the same part. The parts are joined in a temporary
// file in the working directory, which is verified as a whole and renamed to
// the final name made from the program's base name and the reply. Every
// message goes to standard output.
//
// No instances: static settings and operations for the single thread of a
// program. The server list belongs to the program that made it (the pointer
// here only lends it); the client and the request are the caller's. The key
// text enc_key is never printed, and neither is any key derived from it;
// it and every key derived from it are SECRET_TEXTs, wiped when they go.
#pragma once

#include <string>

#include "secret_text.h"

struct FETCH_BUFFERS;
class FETCH_PART_FILE;
class FETCH_TARGET;
class ROSETTA;
class WEB_FETCH;
class XMD5;

// Told the final name of a file that fetchFile created.
typedef void (*FETCH_FILE_CALLBACK)(const std::string& finalName);

class FETCH_UTIL {
 public:
  static int app_id;               // from the key file
  static SECRET_TEXT enc_key;      // the first 24 characters of its key, wiped when it goes
  static std::string auth_file;    // the key file (".kezkey")
  static std::string username;     // the local user, for the request
  static std::string remote_script;  // the servers' script path, without "/"
  static std::string remote_server;  // only specifyServer sets it
  static FETCH_TARGET* target;     // the servers of this run, lent
  static int sequence;             // the request number of this run
  static bool verbose;
  static bool debug;
  static bool timing;

  // What is printed for a step that cannot have the memory it needs. An
  // attempt that lacks it (fetchBody) fails as any other does: the next
  // server may send less.
  static constexpr char kOutOfMemory[] = "\nOut of memory";

  // An optional "-" and at most 9 digits give their value; "" and a lone
  // "-" give 0; anything else -1999999999.
  static int extractInt(const char* text);
  // The operating-system tag sent with every request.
  static std::string getOpSys();
  // The first line of `whoami`, at most 79 characters: "unknown" when it
  // cannot be started, "error" when it prints nothing.
  static std::string getUsername();
  // The servers' script path: letters, digits, "_", "." and "/" only.
  static bool specifyCGI(const std::string& path);
  // Host names: ASCII letters, digits and points only (the empty name too).
  static bool checkServerName(const std::string& host);
  static bool specifyServer(const std::string& host);
  // Adds a server to `target`, saying so in verbose mode.
  static bool addRepository(const std::string& host);
  // Prints the program report (name, build, the program file's size and
  // MD5, the settings, the user, the time) and ends the process with 0.
  [[noreturn]] static void showProgramInfo(const std::string& program, const char* command);
  // Reads auth_file into app_id and enc_key; false, printing the reason,
  // when the key file is refused.
  static bool loadAuthentication();

  // One attempt at part `index` against host: the reply's metadata go to
  // the six outputs as soon as they are read (even when the attempt fails
  // later), the checked part is written into file and its bytes added to
  // whole. tn is the request time; fileRoom the bytes of the file still to
  // come, by the size that the first part's reply announced (negative for
  // the first part, whose own reply's size counts); the part's bytes are
  // decoded no further than one beyond it. The payload is unpacked while it
  // is received (REPOSITORY_PAYLOAD), so the reply's block holds its
  // headers and metadata only; it and the part's bytes go into the
  // download's shared buffers. The messages come in the order of the
  // checks, once the reply is in. False, with its message printed, on any
  // failure.
  static bool fetchBody(WEB_FETCH* client, const std::string& host, ROSETTA* request,
                        FETCH_PART_FILE* file, int tn, int index, long long fileRoom,
                        int* nparts, std::string* sfx,
                        std::string* ext, long long* fsiz, std::string* fmd5, long long* rsiz,
                        XMD5* whole, FETCH_BUFFERS* buffers);
  // The whole download of the file the request asks for, under base (plus
  // the reply's suffix and extension) in the working directory; true when
  // the final file was created. done, when given, is told its name. The
  // first part's reply fixes the number of parts (no more than the build's
  // most) and the file's size: a later part announcing others, or the
  // parts passing that size, ends the download there. Parts of any sizes,
  // empty ones anywhere, make the file when they add up to its size.
  static bool fetchFile(WEB_FETCH* client, ROSETTA* request, int tn, const std::string& base,
                        FETCH_FILE_CALLBACK done);
};
