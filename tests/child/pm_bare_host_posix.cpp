// A program that hosts the platform layer without a desktop of its own, as
// any program that is not the test stand-in would (natively only): it shows
// the notice its two arguments give, asks for a passphrase and prints what
// came back as "answer N [TEXT]".
#include <cstdio>

#include "platform/desktop.h"

int main(int argc, char** argv) {
    if (argc != 3)
        return 99;
    pellomar::platform::noticeBox(argv[1], argv[2]);
    char answer[64] = "untouched";
    int result = pellomar::platform::askPassphrase("Enter passphrase:", answer, sizeof answer);
    pellomar::platform::cancelPassphraseQuestion(); // nothing to cancel, and no harm
    std::printf("answer %d [%s]\n", result, answer);
    return 0;
}
