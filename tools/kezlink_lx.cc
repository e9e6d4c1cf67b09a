// kezlink's program: everything it does is main_kezlink's (kezlink.cc).
#include "kezlink.h"

int main(int argc, char** argv) { return main_kezlink(argc, argv); }
