// XENCODE: static encoders between bytes and text.
//
// Base64 (RFC 4648 alphabet, "=" padding), hexadecimal, a hexadecimal check
// and the URL form of request fields. Nothing is thrown: a failure returns
// false and leaves its message in the process-wide last-error text, which a
// later success does not clear. Buffers handed out through an output pointer
// are malloc'd and belong to the caller, who frees them with free(). Lengths
// are int, as in every stored format that uses them; inputs whose encoded
// form would not fit in an int are refused.
#pragma once

#include <string>

class XENCODE {
 public:
  // Base64.
  static bool binToB64(const unsigned char* bytes, int n, char** out, int* outLen);
  static bool binToB64(const unsigned char* bytes, int n, std::string* out);
  static bool szToB64(const std::string& in, std::string* out);
  static bool b64ToBin(const char* b64, int n, unsigned char** out, int* outLen);
  static bool b64ToBin(const char* b64, unsigned char** out, int* outLen);
  static bool b64ToBin(const std::string& b64, unsigned char** out, int* outLen);
  static bool b64ToSz(const std::string& b64, std::string* out);
  static void b64ChunkingSet(bool on);

  // Hexadecimal: encoding writes upper case, decoding accepts either case.
  static bool b2h(unsigned char byte, char* two);
  static bool h2b(const char* two, unsigned char* byte);
  static bool binToHex(const unsigned char* bytes, int n, char** out, int* outLen);
  static bool binToHex(const unsigned char* bytes, int n, std::string* out);
  static bool szToHex(const std::string& in, std::string* out);
  static bool hexToBin(const char* hex, int n, unsigned char** out, int* outLen);
  static bool hexToBin(const char* hex, unsigned char** out, int* outLen);
  static bool hexToBin(const std::string& hex, unsigned char** out, int* outLen);
  static bool hexToSz(const std::string& hex, std::string* out);
  static bool isHex(const std::string& s);

  // URL form: blank to "+", ASCII letters and digits kept, all else %XX.
  static bool binToUrl(const char* bytes, int n, std::string* out);

  static std::string getLastError();

  static const char trans[65];
  static std::string last_error;
  static bool b64_chunking;
};
