/*
 * Starts the server program by handing its command-line arguments to the shell.
 */
#include "service/shell.h"

int main(int argc, char** argv) { return bvk::ShellMain(argc, argv); }
