// kezlink: downloads one linkage file from the repository (the bridging
// file from the user's application to another application id, or a
// returned dataset) into the working directory.
#pragma once

// The whole program: command line, request, download. The exit status.
int main_kezlink(int argc, char** argv);
