#include "ui/ui.h"

namespace pellomar {

char dialogPassphrase[dialogPassphraseSize];

} // namespace pellomar
