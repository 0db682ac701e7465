// Option parsing for the command line: getopt_long, with GNU's argument permutation, from the C
// library on Linux and from mingw-w64's runtime on Windows, which behave alike.
#pragma once

#include <getopt.h>
