// The main program.
#include "ui/QuillonApp.h"

namespace {
QuillonApp theApp;  // the one application object, before start-up as the class library has it
}

int main(int argc, char** argv) { return AfxWinMain(argc, argv); }
