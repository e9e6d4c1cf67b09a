// kezgene's program: everything it does is main_kezgene's (kezgene.cc).
#include "kezgene.h"

int main(int argc, char** argv) { return main_kezgene(argc, argv); }
