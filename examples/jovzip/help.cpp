/*
 * Hands out the help text as a string literal, which callers must not free.
 */
#include "options.h"

const char* fullHelp()
{
    return "jovzip: TODO\n";
}
