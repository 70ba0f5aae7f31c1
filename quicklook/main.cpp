// RuvelQuickLook: the preview extension, run as
//   ruvel-quicklook FILE
#include "ruvel/quicklook/extension.hpp"

int main(int argc, char** argv) { return ruvel::quicklook::extensionMain(argc, argv); }
