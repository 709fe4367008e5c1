#include <jovzip/jovzipmessages.h>

namespace {
// Stored as the translation source texts; the missing blanks of 7, 8 and 10 are part of them
// (translators' catalogues are keyed on these exact strings).
const char* const MessageTable[JOVZIP_MSG_COUNT] = {
    "Can`t handle the compressed file",
    "Compressed data errors",
    "File %s CRC32 check error",
    "File password is incorrect",
    "The directory %s does not exist",
    "Access index out of bounds",
    "Unknown compression method %d",
    "Algorithm can only be the ZLIB, and can not beencrypted, and is mainly used for the compression of "
    "largefiles, and save memory",
    "Decompress algorithm only is the ZLIB and can notbe encrypted, and is mainly used for the compression of "
    "large files, and save memory",
    "Extracting data to a file error",
    "Compressed file formats are illegal.We can not read file header information",
    "Incorrect extraction password",
    "Compression password longer than 80 characters",
};
} // namespace

const char* zipMessageText(int index)
{
    if (index < 0 || index >= JOVZIP_MSG_COUNT)
        return nullptr;
    return MessageTable[index];
}
