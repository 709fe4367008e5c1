#pragma once
// Salts come from libcrypto's generator, never from rand().
#include <QtCore/QString>

namespace jovzip {

// Fills out with length unpredictable bytes. False, with the reason in *error (if given), when
// the generator cannot deliver them; out must then not be used.
bool secureRandomBytes(unsigned char* out, int length, QString* error = nullptr);

} // namespace jovzip
