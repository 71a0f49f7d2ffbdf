/*
 * Entry point: hands the command line to Service95Main and returns its result.
 */
#include "service95/service95.h"

int main(int argc, char** argv) { return bvk::Service95Main(argc, argv); }
