// ktsr-encrypt: the filter in the encrypting direction.
#include <cstdlib>

#include "blowfish/blowfish.h"
#include "driver/tool_main.h"

int main(int argc, char **argv)
{
    std::exit(tool_main(argc, argv, blowfish_direction::encrypt));
}
