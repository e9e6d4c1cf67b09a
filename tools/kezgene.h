// kezgene: downloads the file of one genetic data type from the repository
// (the whole data file, its file for one chromosome, or the mapping/family
// file of the data type for one chromosome) into the working directory.
#pragma once

// The whole program: command line, request, download. The exit status.
int main_kezgene(int argc, char** argv);
