// Every place where a test puts a stand-in of its own in place of a part of
// the system, in one list. The product never sets any of these; each
// stand-in is process-wide and a null argument puts the product's own part
// back. The parts that read them (the notices, the temporary files, the
// runner, the heap buffers) ask here.
#pragma once

#include <cstddef>

#include "platform/buffer.h"
#include "platform/desktop.h"

namespace pellomar {

// The notice box: notices go to sink instead.
using NoticeSink = void (*)(const char* caption, const char* text);
void setNoticeSink(NoticeSink sink);
NoticeSink noticeSink();

// The passphrase prompt has no seam here: a test installs a PassphraseSource
// of its own with usePassphraseSource (filters/passphrase_source.h), as the
// start-up installs the dialog.

// The confirmation of a key a contact sent (ui/sent_key.h): asked of sink
// instead of the dialog or the hosting program's desktop, with the texts
// they show. 1 confirmed, with the key chosen in chosen; 2 cancelled.
using KeyQuestionSink = int (*)(const platform::KeyQuestion& question, std::size_t& chosen);
void setKeyQuestionSink(KeyQuestionSink sink);
KeyQuestionSink keyQuestionSink();

// The random part of temporary names: the system's secure source otherwise.
using RandomSource = bool (*)(void* buffer, std::size_t length);
void setTempNameRandomSource(RandomSource source);
RandomSource tempNameRandomSource();

// Another program holding a run's file or folder open: while blocker says so
// for a path, its removal fails as it would on Windows (natively nothing
// else stops it).
using RemovalBlocker = bool (*)(const char* path);
void setRemovalBlocker(RemovalBlocker blocker);
RemovalBlocker removalBlocker();

// Where the heap buffers of gathered output, converted texts and command
// lines get their memory (platform/buffer.h): std::malloc otherwise.
void setHeapAllocator(platform::HeapAllocator allocator);

// A child still running after this long is ended: no template waits on a
// person. Two minutes; the product never changes it, tests lower it.
inline constexpr unsigned productRunTimeLimitMs = 120000;
inline unsigned runTimeLimitMs = productRunTimeLimitMs;

} // namespace pellomar
