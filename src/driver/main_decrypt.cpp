// ktsr-decrypt: the filter in the decrypting direction.
#include <cstdlib>

#include "blowfish/blowfish.h"
#include "driver/tool_main.h"

int main(int argc, char **argv)
{
    std::exit(tool_main(argc, argv, blowfish_direction::decrypt));
}
