// The session cipher: the frame layout on a known-answer vector, fresh IVs, tamper detection, frames
// bound to their direction and turn, and the refusals.
#include <gtest/gtest.h>

#include "BaseCipher.h"
#include "PairAuthInfo.h"
#include "platform/testing.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Unhex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// AES-128-GCM known-answer vector (the published test case 3: 64-byte text, no additional data).
const Bytes KEY = Unhex("feffe9928665731c6d6a8f9467308308");
const Bytes IV = Unhex("cafebabefacedbaddecaf888");
const Bytes PLAIN = Unhex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
                          "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255");
const Bytes CIPHER = Unhex("42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
                           "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985");
const Bytes TAG = Unhex("4d5c2af327cd64a62cf35abd2ba6fab4");

using Direction = BaseCipher::Direction;
constexpr Direction WAY = Direction::NewToOld;

bool Logged(const std::wstring& text) {
    for (const auto& l : platform::testing::CapturedTexts("logger"))
        if (l.find(text) != std::wstring::npos)
            return true;
    return false;
}

// Each case starts a session of its own under KEY. The cipher counts frames per session and takes a
// key other than the last one it used for a new session, so a frame sealed under another key first
// ends whatever session an earlier case left under KEY.
class BaseCipherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        GetPairAuthInfo().sessionKey = "between-the-case";
        Bytes frame(33);
        ASSERT_EQ(cipher.Encrypt(WAY, {'0'}, 0, 1, frame, 0), 33);
        GetPairAuthInfo().sessionKey.assign(KEY.begin(), KEY.end());
        platform::testing::ClearCaptured("logger");
    }
    void TearDown() override { GetPairAuthInfo().sessionKey.clear(); }
    Bytes Seal(const Bytes& plain, Direction way = WAY) {
        Bytes frame(plain.size() + 32);
        EXPECT_EQ(cipher.Encrypt(way, plain, 0, static_cast<int>(plain.size()), frame, 0),
                  static_cast<int>(plain.size() + 32));
        return frame;
    }
    BaseCipher& cipher = BaseCipher::GetInstance();
};

TEST_F(BaseCipherTest, FrameHoldsKeyLengthIvCiphertextAndTag) {
    Bytes tag;
    EXPECT_EQ(cipher.GCM128Encrypt(PLAIN, 0, static_cast<int>(PLAIN.size()), tag, IV), CIPHER);
    EXPECT_EQ(tag, TAG);

    Bytes frame = Seal(PLAIN);
    EXPECT_EQ(BaseCipher::GetExtraLength(), 32);
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 4), (Bytes{0x10, 0, 0, 0}));
    Bytes iv(frame.begin() + 4, frame.begin() + 16);
    // The tag covers the direction and the frame's number, neither of which is sent.
    Bytes ownTag;
    EXPECT_EQ(BaseCipher::AssociatedData(WAY, 0), (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(BaseCipher::AssociatedData(Direction::OldToNew, 0x0102), (Bytes{2, 0, 0, 0, 0, 0, 0, 1, 2}));
    EXPECT_EQ(Bytes(frame.begin() + 16, frame.end() - 16),
              cipher.GCM128Encrypt(PLAIN, 0, 64, ownTag, iv, BaseCipher::AssociatedData(WAY, 0)));
    EXPECT_EQ(Bytes(frame.end() - 16, frame.end()), ownTag);

    // A frame built by hand from the known IV, as the first one this way, opens to the plaintext.
    Bytes knownTag;
    EXPECT_EQ(cipher.GCM128Encrypt(PLAIN, 0, 64, knownTag, IV, BaseCipher::AssociatedData(WAY, 0)), CIPHER);
    Bytes known = {0x10, 0, 0, 0};
    known.insert(known.end(), IV.begin(), IV.end());
    known.insert(known.end(), CIPHER.begin(), CIPHER.end());
    known.insert(known.end(), knownTag.begin(), knownTag.end());
    Bytes plain(64);
    EXPECT_EQ(cipher.Decrypt(WAY, known, 0, static_cast<int>(known.size()), plain, 0), 64);
    EXPECT_EQ(plain, PLAIN);
}

TEST_F(BaseCipherTest, EveryFrameHasItsOwnIvAndOpens) {
    Bytes text = {'1'};
    Bytes a = Seal(text), b = Seal(text);
    EXPECT_NE(Bytes(a.begin() + 4, a.begin() + 16), Bytes(b.begin() + 4, b.begin() + 16));
    EXPECT_NE(Bytes(a.begin() + 16, a.end()), Bytes(b.begin() + 16, b.end()));
    for (const Bytes& frame : {a, b}) {
        Bytes out(1);
        EXPECT_EQ(cipher.Decrypt(WAY, frame, 0, 33, out, 0), 1);
        EXPECT_EQ(out, text);
    }
}

TEST_F(BaseCipherTest, KeyLengthFieldIsNotRead) {
    Bytes frame = Seal(PLAIN);
    frame[0] = frame[1] = frame[2] = frame[3] = 0xFF;
    Bytes out(64);
    EXPECT_EQ(cipher.Decrypt(WAY, frame, 0, 96, out, 0), 64);
    EXPECT_EQ(out, PLAIN);
}

TEST_F(BaseCipherTest, AlteredFrameDoesNotOpenAndLeavesOutputAlone) {
    const Bytes original = Seal(PLAIN);
    for (size_t at : {size_t(4), size_t(15), size_t(16), size_t(79), size_t(80), size_t(95)}) {
        SCOPED_TRACE(at);
        Bytes frame = original;
        frame[at] ^= 0x01;
        Bytes out(64, 0xAA);
        EXPECT_EQ(cipher.Decrypt(WAY, frame, 0, 96, out, 0), 0);
        EXPECT_EQ(out, Bytes(64, 0xAA));
    }
    // Another key does not open it either.
    GetPairAuthInfo().sessionKey = "another-key-0123";
    Bytes out(64, 0xAA);
    EXPECT_EQ(cipher.Decrypt(WAY, original, 0, 96, out, 0), 0);
    EXPECT_EQ(out, Bytes(64, 0xAA));
}

TEST_F(BaseCipherTest, RefusedArguments) {
    Bytes empty32(32), out(8, 0xAA);
    EXPECT_EQ(cipher.Decrypt(WAY, empty32, 0, 32, out, 0), -1);
    EXPECT_TRUE(Logged(L"Decrypt fail, invalid params."));
    // A length beyond the buffers is refused, not read.
    Bytes frame = Seal({'1'});
    EXPECT_EQ(cipher.Decrypt(WAY, frame, 0, 40, out, 0), -1);
    Bytes small(10);
    EXPECT_EQ(cipher.Encrypt(WAY, {'a', 'b'}, 0, 2, small, 0), -1);

    platform::testing::ClearCaptured("logger");
    Bytes sealed(33, 0xAA);
    EXPECT_EQ(cipher.Encrypt(WAY, {'1'}, 0, 0, sealed, 0), -1);
    EXPECT_TRUE(platform::testing::CapturedTexts("logger").empty());
    EXPECT_EQ(sealed, Bytes(33, 0xAA));
}

TEST_F(BaseCipherTest, WithoutAKeyNothingIsSealedOrOpened) {
    Bytes frame = Seal({'1'});
    GetPairAuthInfo().sessionKey.clear();
    Bytes sealed(33, 0xAA), out(1, 0xAA);
    EXPECT_EQ(cipher.Encrypt(WAY, {'1'}, 0, 1, sealed, 0), -1);
    EXPECT_EQ(sealed, Bytes(33, 0xAA));
    EXPECT_TRUE(Logged(L"Encrypt fail, get sessionKey Fail"));
    EXPECT_EQ(cipher.Decrypt(WAY, frame, 0, 33, out, 0), 0);
    EXPECT_EQ(out, Bytes(1, 0xAA));
    // A key too short for AES-128 counts as none.
    GetPairAuthInfo().sessionKey = "short";
    EXPECT_EQ(cipher.Encrypt(WAY, {'1'}, 0, 1, sealed, 0), -1);
}

TEST_F(BaseCipherTest, FailedRandomGeneratorSealsNothing) {
    platform::testing::FailNext("BCryptGenRandom", 0);
    Bytes sealed(33, 0xAA);
    EXPECT_EQ(cipher.Encrypt(WAY, {'1'}, 0, 1, sealed, 0), -1);
    EXPECT_EQ(sealed, Bytes(33, 0xAA));
    EXPECT_TRUE(Logged(L"BaseCipher gen random failed, errCode "));
}

// A captured frame is worth nothing: it opens once, only in its turn, only on the PC it was sent to.
TEST_F(BaseCipherTest, ReplayedReflectedOrReorderedFramesDoNotOpen) {
    Bytes first = Seal({'1'}), second = Seal({'2'});
    Bytes out(1, 0xAA);
    // Sent back the way it came: refused, and the turn stays.
    EXPECT_EQ(cipher.Decrypt(Direction::OldToNew, first, 0, 33, out, 0), 0);
    // The second before the first: refused.
    EXPECT_EQ(cipher.Decrypt(WAY, second, 0, 33, out, 0), 0);
    EXPECT_EQ(out, Bytes(1, 0xAA));
    EXPECT_EQ(cipher.Decrypt(WAY, first, 0, 33, out, 0), 1);
    EXPECT_EQ(out, Bytes{'1'});
    // Replayed: refused, and the next frame still opens.
    out.assign(1, 0xAA);
    EXPECT_EQ(cipher.Decrypt(WAY, first, 0, 33, out, 0), 0);
    EXPECT_EQ(out, Bytes(1, 0xAA));
    EXPECT_EQ(cipher.Decrypt(WAY, second, 0, 33, out, 0), 1);
    EXPECT_EQ(out, Bytes{'2'});

    // Each way is counted on its own: the other way's first frame opens as the first.
    Bytes back = Seal({'3'}, Direction::OldToNew);
    EXPECT_EQ(cipher.Decrypt(Direction::OldToNew, back, 0, 33, out, 0), 1);
    EXPECT_EQ(out, Bytes{'3'});
}

// A new authentication's key starts a session of its own: its frames are counted from the first.
TEST_F(BaseCipherTest, ANewSessionKeyCountsFromTheFirstFrameAgain) {
    Bytes stale = Seal({'1'});
    Bytes out(1);
    EXPECT_EQ(cipher.Decrypt(WAY, stale, 0, 33, out, 0), 1);
    Seal({'2'}); // sealed, never delivered
    GetPairAuthInfo().sessionKey = "another-key-0123";
    Bytes fresh = Seal({'4'});
    EXPECT_EQ(cipher.Decrypt(WAY, fresh, 0, 33, out, 0), 1);
    EXPECT_EQ(out, Bytes{'4'});
    // The earlier session's frame does not open under the new one.
    EXPECT_EQ(cipher.Decrypt(WAY, stale, 0, 33, out, 0), 0);
}

TEST_F(BaseCipherTest, LongMessagesAreSealedWhole) {
    Bytes text(5000, 'x');
    Bytes frame = Seal(text);
    Bytes out(5000);
    EXPECT_EQ(cipher.Decrypt(WAY, frame, 0, 5032, out, 0), 5000);
    EXPECT_EQ(out, text);
}

} // namespace
