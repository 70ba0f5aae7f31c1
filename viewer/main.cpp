#include "viewer_application.hpp"

int main(int argc, char** argv) { return ruvel::ViewerApplication::run(argc, argv); }
