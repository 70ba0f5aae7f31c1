// RuvelThumbnail: a thumbnail extension run by file managers as
//   ruvel-thumbnail -s SIZE INPUT OUTPUT
#include "ruvel/quicklook/extension.hpp"

int main(int argc, char** argv) { return ruvel::quicklook::extensionMain(argc, argv); }
