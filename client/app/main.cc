#include "app/entry.h"

int main(int argc, char** argv) { return zc::ProgramEntry(argc, argv); }
