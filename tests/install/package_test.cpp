// The Debian package: `cpack -G DEB` packs what the install rules install, under /usr; unpacked
// into a scratch root with `dpkg -x`, its programs run from there.
#include <gtest/gtest.h>

#include <filesystem>

#include "install/install_support.h"

using namespace test_support;

namespace {

bool have_dpkg() {
    return access("/usr/bin/dpkg-deb", X_OK) == 0;
}

TEST(Package, UnpacksIntoAScratchRootAndRunsFromThere) {
    if (!have_dpkg()) GTEST_SKIP() << "dpkg-deb is not installed";
    temp_dir dir;
    process_result r = run_process({"/usr/bin/cpack", "-G", "DEB", "-B", dir.file("out"),
                                    "--config", bin_path("CPackConfig.cmake")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string deb;
    for (const auto& e : std::filesystem::directory_iterator(dir.file("out")))
        if (e.path().extension() == ".deb") deb = e.path().string();
    ASSERT_FALSE(deb.empty()) << r.out;

    r = run_process({"/usr/bin/dpkg-deb", "--field", deb, "Package", "Version", "Depends"});
    EXPECT_NE(r.out.find("Package: trob\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Version: 1.7.0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("libc6"), std::string::npos) << r.out;

    std::string root = dir.file("root");
    r = run_process({"/usr/bin/dpkg-deb", "-x", deb, root});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& tool : built_tools()) {
        SCOPED_TRACE(tool);
        EXPECT_EQ(access((root + "/usr/bin/" + tool).c_str(), X_OK), 0);
        EXPECT_TRUE(std::filesystem::exists(root + "/usr/share/man/man1/" + tool + ".1"));
    }
    for (const char* f : {"/usr/include/trob/trob.h", "/usr/lib/trob/trob.ld",
                          "/usr/lib/cmake/trob/trobConfig.cmake"})
        EXPECT_TRUE(std::filesystem::exists(root + f)) << f;
    // The handlers for systemd-binfmt name the packaged trob.
    r = bash("grep -c ':/usr/bin/trob:$' " + shell_word(root + "/usr/lib/binfmt.d/trob.conf"));
    EXPECT_EQ(r.out, "2\n");

    r = run_process({root + "/usr/bin/trob", "--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("trob 1.7.0\n", 0), 0u) << r.out;
    r = run_process({root + "/usr/bin/trob", root + "/usr/share/doc/trob/examples/hello.v01"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Hello, world!\n");
    // The packaged packer and host work together: a packed copy runs the same.
    std::filesystem::copy_file(root + "/usr/share/doc/trob/examples/hello.v01", dir.file("h.v01"));
    r = run_process({root + "/usr/bin/trob-pack", "--app", dir.file("h.v01")});
    EXPECT_EQ(r.status, 0) << r.err;
    r = run_process({root + "/usr/bin/trob", dir.file("h.v01")});
    EXPECT_EQ(r.out, "Hello, world!\n");
}

}  // namespace
