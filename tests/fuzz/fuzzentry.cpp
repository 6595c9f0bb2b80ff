// libFuzzer entry of one fuzz target; ZRVN_FUZZ_CHECK names its check (see fuzzchecks.h).
#include "fuzzchecks.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Runs once before the first input, so every check finds the application object.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzcheck::start_application();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Wraps libFuzzer's buffer without a copy, so the bytes are valid only during this call.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    const QString fault = fuzzcheck::ZRVN_FUZZ_CHECK(bytes);
    if (!fault.isEmpty()) {
        std::fprintf(stderr, "fuzz check failed: %s\n", fault.toLocal8Bit().constData());
        // The abort is what makes libFuzzer keep this input as a crash.
        std::abort();
    }
    return 0;
}
