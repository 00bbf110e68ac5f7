// Decoding of received packages: images written in chain order, a bad image
// left out, and every size the package states checked against what was
// received, decrypted and inflated (no output, failure, nothing out of bounds).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "package_fixture.h"
#include "update/update.h"

namespace {

// Builds packages with the Python fixture, decodes them and compares the output file with the
// images that should have come through. An Image can misstate its MD5, size or next offset, and
// package_job turns the images into a JSON job; decode then pads the finished package and calls
// Decodefile. The password must agree on both sides: the fixture gets it as hex text, the decoder
// from md5passwd, which SetUp fills.
struct Image {
    std::string data;
    bool bad_md5 = false;
    long size = -1; // stated size, when not the data's
    long next = -1; // stated next_image, when not the natural one
};

struct PackageCase {
    const char *name;
    std::vector<Image> images;
    std::string extra; // more JSON fields of the package job
    std::string expect; // the file's content; empty: failure and no file
};

const char *const kOut = "/usrdata/DO20FIRMWARE";

// Writes the images to side files named after out with .img0, .img1 and so on, which the job
// refers to. The extra text is pasted in after the images array, so it must be empty or begin with
// a comma.
std::string package_job(const std::string &out, const std::vector<Image> &images, const std::string &extra,
                        const std::string &password_hex)
{
    std::string j = "{\"kind\":\"package\",\"out\":" + js(out) + ",\"password\":" + js(password_hex) +
                    ",\"images\":[";
    for (size_t i = 0; i < images.size(); i++) {
        const auto &im = images[i];
        write_file(out + ".img" + std::to_string(i), im.data);
        j += (i ? "," : "") + std::string("{\"file\":") + js(out + ".img" + std::to_string(i));
        if (im.bad_md5)
            j += ",\"bad_md5\":true";
        // A negative value means not stated, and the field is then left out of the job.
        if (im.size >= 0)
            j += ",\"size\":" + std::to_string(im.size);
        if (im.next >= 0)
            j += ",\"next\":" + std::to_string(im.next);
        j += "}";
    }
    return j + "]" + extra + "}";
}

class Decode : public testing::Test {
protected:
    void SetUp() override
    {
        memcpy(md5passwd, kTestPassword, 16);
        mkdir("/usrdata", 0755);
        unlink(kOut);
    }
    // Decodes as the transfer does: the packets' bytes (whole 128-byte packets).
    static int decode(const std::string &pkg)
    {
        // Rounds up to whole packets, so 130 bytes become 256 with zeros behind. The extra byte is
        // not reported to Decodefile and keeps the buffer non-empty even for an empty package.
        std::vector<uint8_t> buf((pkg.size() + 127) / 128 * 128 + 1, 0);
        memcpy(buf.data(), pkg.data(), pkg.size());
        return Decodefile(buf.data(), (uint32_t)(buf.size() - 1));
    }
};

} // namespace

TEST_F(Decode, ChainOfImages)
{
    const std::string a(3000, 'A'), b = "second image", c(200, 'C');
    // A wrong MD5 drops just that image and the others are still written, whereas a size or offset
    // that does not fit fails the whole package, good images included. The stated values lie
    // outside the bounds: 5242881 is 5 * 1024 * 1024 + 1, and two images of 3000 bytes inflate to
    // at least 6000 where 10 is stated.
    const PackageCase cases[] = {
        {"two good images in chain order", {{a}, {b}}, "", a + b},
        {"a bad image between two good ones is left out", {{a}, {b, true}, {c}}, "", a + c},
        {"a gap before the next record is allowed", {{a, false, -1, 72 + 3000}, {c}}, "", a + c},
        {"no image passes", {{a, true}}, "", ""},
        {"image size beyond the data", {{a}, {b, false, 100000}}, "", ""},
        {"next_image that does not advance", {{a, false, -1, 10}, {b}}, "", ""},
        {"next_image of zero length loops", {{a, false, -1, 0x7FFFFFFF}}, "", ""},
        {"outer pre_size over 5 MiB", {{a}}, ",\"pre_size\":5242881", ""},
        {"outer pre_size smaller than the plain stream", {{a}}, ",\"pre_size\":40", ""},
        {"post_size beyond what was received", {{a}}, ",\"post_size\":4000000", ""},
        {"inner post_size beyond the plain stream", {{a}}, ",\"inner_post_size\":100000", ""},
        {"inflated data beyond inner pre_size and its slack", {{a}, {a}}, ",\"inner_pre_size\":10", ""},
        {"zlib stream cut", {{a}}, ",\"zlib_tail_cut\":6", ""},
    };
    std::vector<std::string> jobs;
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++)
        jobs.push_back(package_job("/tmp/pkg" + std::to_string(i), cases[i].images, cases[i].extra,
                                   test_password_hex()));
    ASSERT_TRUE(run_fixture(jobs));

    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
        const auto &c = cases[i];
        SCOPED_TRACE(c.name);
        // A file left from an earlier package must not survive a failure.
        write_file(kOut, "older package, longer than some of the new ones ...........");
        testing::internal::CaptureStdout();
        int r = decode(read_file("/tmp/pkg" + std::to_string(i)));
        std::string out = testing::internal::GetCapturedStdout();
        if (c.expect.empty()) {
            EXPECT_EQ(r, -1);
            EXPECT_FALSE(file_exists(kOut)) << out;
        } else {
            EXPECT_EQ(r, 0) << out;
            EXPECT_TRUE(read_file(kOut) == c.expect) << "no older bytes after the new ones";
            struct stat st;
            ASSERT_EQ(stat(kOut, &st), 0);
            // The mask keeps the setuid, setgid and sticky bits, so those must be clear too.
            EXPECT_EQ(st.st_mode & 07777, 0644u);
        }
        // The .part name must be gone after success and failure alike.
        EXPECT_FALSE(file_exists(std::string(kOut) + ".part"));
    }
}

TEST_F(Decode, WrongPasswordAndShortPackagesFail)
{
    std::string other(32, '0');
    // The fixture's password must differ from the one SetUp put into md5passwd.
    other[31] = '1';
    ASSERT_TRUE(run_fixture({package_job("/tmp/pkgpw", {{"image"}}, "", other)}));
    testing::internal::CaptureStdout();
    EXPECT_EQ(decode(read_file("/tmp/pkgpw")), -1);
    std::string out = testing::internal::GetCapturedStdout();
    // The message shows that it was the decryption that failed and not an earlier size check.
    EXPECT_NE(out.find("does not decrypt"), std::string::npos) << out;
    EXPECT_FALSE(file_exists(kOut));

    uint8_t tiny[27] = {0};
    testing::internal::CaptureStdout();
    EXPECT_EQ(Decodefile(tiny, sizeof(tiny)), -1);
    EXPECT_EQ(Decodefile(nullptr, 0), -1);
    testing::internal::GetCapturedStdout();
}
