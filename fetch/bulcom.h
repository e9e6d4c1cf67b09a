// BULCOM: the client's side of the transfer keys of the repository protocol.
//
// Neither side sends a key: the download program and the repository server
// each derive it from values of the exchange and from constants both hold
// (the templates, salts and cut points of kez_settings.h, which must equal
// the server's). Every key is 64 lower-case hexadecimal characters, the form
// XAES takes: two MD5 digests of filled templates, cut at fixed points and
// interleaved so that every digit of both is used once.
//
// Stateless static functions; they cannot fail. A key differing from the
// server's shows only later, as a refused request or a payload key that does
// not decrypt. Keys are built at run time and never stored or shown; every
// key, and every text and digest a key is made from that holds the user's
// key or part of a result, is a SECRET_TEXT, wiped when it goes.
#pragma once

#include <string>

#include "secret_text.h"

class BULCOM {
 public:
  // The upload key of one request, which encrypts the request copy: the
  // application id, an identifier (chromosome, or returned-dataset or
  // bridging id), a tag (data type, or "rc"/"br"; its first three
  // characters count), the request time and the request sequence number.
  static SECRET_TEXT getUploadPWGene(int appId, int id, const std::string& tag, int tn, int seq);
  // The download key of one reply, which opens the payload key: the
  // application id, the request time, the first 24 characters of the user's
  // key and the reply's MD5 of the payload as the server states it.
  static SECRET_TEXT getDownloadPW(int appId, int tn, const SECRET_TEXT& key24,
                                   const std::string& emd5);
  // An upload key from seven integers, spliced like the upload key.
  static SECRET_TEXT getUploadPWFile(int p1, int p2, int p3, int p4, int p5, int p6, int p7);
};
