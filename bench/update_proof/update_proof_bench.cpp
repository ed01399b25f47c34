// Proving an update against the work it cannot avoid: hashing every byte of the archive, and
// checking the feed's signature. Run both pairs in one process and compare their times.
#include "receiver/upkeep/appcast.h"
#include "receiver/upkeep/update_proof.h"

#include "platform/crypto/base64.h"
#include "platform/crypto/digest.h"

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Times two proofs, each beside the bare cryptographic work inside it: the archive check beside a
// SHA-512 of the same file, and the feed parse beside one signature check over the same bytes. All
// four share one Fixture, which makes a key pair, writes and signs the archive, then builds and
// signs a feed. The benchmarks only read it, and it is fetched before each loop, so making it is
// not timed.
constexpr uint64_t kArchive = 256ull << 20;

struct Fixture {
    uint8_t pub[32], sec[64], sig[64];
    std::string path;
    std::string feed;
    Fixture() {
        crypto_sign_keypair(pub, sec);
        path = (std::filesystem::temp_directory_path() / "mw-bench-update.zip").string();
        std::vector<uint8_t> block(1 << 20);
        std::vector<uint8_t> all;
        all.reserve(kArchive);
        // 256 blocks of 1 MiB. Only the first 64 bytes of each are random and the rest stay zero,
        // which makes the blocks differ without the cost of filling them all.
        for (uint64_t i = 0; i < kArchive / block.size(); i++) {
            randombytes_buf(block.data(), 64);
            all.insert(all.end(), block.begin(), block.end());
        }
        // The stream is a temporary, so the file is flushed and closed by the end of this
        // statement, before anything opens it by path.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(all.data()), (std::streamsize)all.size());
        crypto_sign_detached(sig, nullptr, all.data(), all.size(), sec);

        std::string items;
        // 64 bytes take 88 base64 characters with padding, plus the terminator.
        char b64[100];
        mw_crypto_base64_encode(sig, 64, b64, sizeof b64);
        std::string doc = "<?xml version=\"1.0\"?>\n<rss version=\"2.0\"><channel>";
        for (int i = 0; i < 24; i++)
            doc += "<item><sparkle:version>" + std::to_string(100 + i) +
                   "</sparkle:version><link>https://example.org/r</link><description>notes"
                   "</description><enclosure url=\"https://example.org/u.zip\" length=\"1000\" "
                   "sparkle:edSignature=\"" +
                   std::string(b64) + "\"/></item>\n";
        // Pads the feed to just under 1 MiB. The closing text adds 24 bytes around the padding, so
        // doc ends at 1048576 - 320 + 24 = 1,048,280 bytes, leaving 296 for the signature comment.
        // The subtraction is unsigned: items that grew past 1,048,256 bytes would wrap it to a
        // huge size.
        std::string pad(1048576 - 300 - doc.size() - 20, 'p');
        doc += "<!--" + pad + "--></channel></rss>\n";
        uint8_t fsig[64];
        crypto_sign_detached(fsig, nullptr, reinterpret_cast<const uint8_t *>(doc.data()),
                             doc.size(), sec);
        mw_crypto_base64_encode(fsig, 64, b64, sizeof b64);
        // The signature covers doc alone, so the comment that carries it is added after signing
        // and gives the signed length.
        feed = doc + "<!-- sparkle-signatures:\nedSignature: " + b64 +
               "\nlength: " + std::to_string(doc.size()) + "\n-->\n";
    }
    ~Fixture() { std::filesystem::remove(path); }
};

// Built on the first call and kept until the process exits, when the destructor deletes the
// archive.
Fixture &fixture() {
    static Fixture f;
    return f;
}

void BM_ArchiveCheck(benchmark::State &state) {
    Fixture &f = fixture();
    for (auto _ : state)
        if (mw_update_archive_check(f.path.c_str(), kArchive, f.sig, f.pub) != 1)
            state.SkipWithError("the archive did not prove");
    state.SetBytesProcessed((int64_t)(state.iterations() * kArchive));
}

// The floor for BM_ArchiveCheck: Ed25519 hashes the whole message with SHA-512, so no check of the
// signature can skip a byte.
void BM_BareSha512OfTheArchive(benchmark::State &state) {
    Fixture &f = fixture();
    std::vector<uint8_t> buf(65536);
    for (auto _ : state) {
        int fd = open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
        mw_sha512_state st;
        mw_crypto_sha512_init(&st);
        ssize_t n;
        // 4096 full reads of 64 KiB cover the archive; read then returns 0 and ends the loop.
        while ((n = read(fd, buf.data(), buf.size())) > 0)
            mw_crypto_sha512_update(&st, buf.data(), (size_t)n);
        close(fd);
        uint8_t d[64];
        mw_crypto_sha512_final(&st, d);
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * kArchive));
}

void BM_ReadSignedFeed(benchmark::State &state) {
    Fixture &f = fixture();
    // One result object serves all passes, which keeps its allocation out of the timing.
    auto out = std::make_unique<mw_appcast>();
    for (auto _ : state) {
        int st = mw_appcast_parse(reinterpret_cast<const uint8_t *>(f.feed.data()), f.feed.size(),
                                  f.pub, out.get());
        if (st != MW_APPCAST_OK) state.SkipWithError("the feed was not read");
    }
}

void BM_FeedSignatureAlone(benchmark::State &state) {
    Fixture &f = fixture();
    // The last match is where the signature comment begins, so signed_len equals the size of doc
    // when it was signed.
    size_t signed_len = f.feed.rfind("<!-- sparkle-signatures:\n");
    uint8_t fsig[64];
    // The fixture keeps this signature only as base64 inside the feed, so the raw bytes are made
    // again here, with the same key and outside the loop.
    crypto_sign_detached(fsig, nullptr, reinterpret_cast<const uint8_t *>(f.feed.data()),
                         signed_len, f.sec);
    for (auto _ : state)
        benchmark::DoNotOptimize(mw_ed25519_check(fsig, f.pub, f.feed.data(), signed_len));
}

BENCHMARK(BM_ArchiveCheck)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSha512OfTheArchive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadSignedFeed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FeedSignatureAlone)->Unit(benchmark::kMicrosecond);

} // namespace
