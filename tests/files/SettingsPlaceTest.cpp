// Where default.cfp and targets.cfi are taken from: beside the program in a build or a folder
// of its own, in the user's configuration folder for an installed program; and kolibra-cli
// run from an installed tree reading them from there.
#include "FilesTestUtil.h"
#include "files/Places.h"
#include "files/SettingsPlace.h"

namespace {

class SettingsPlaceTest : public FilesTest {
  protected:
    std::string Dir(const std::string& name) {
        fs::create_directories(Path(name));
        return Path(name) + "/";
    }
};

TEST_F(SettingsPlaceTest, ChoosesFolderAndCatalog) {
    const std::string prog = Dir("prog"), data = Dir("data"), home = Path("home");
    const std::string user = home + "/kolibra/";
    struct TCase {
        const char* what;
        bool writable;
        std::string configHome, dataDir;
        bool userCatalog;
        std::string folder, catalog;
    };
    const TCase cases[] = {
        {"build tree", true, home, "", false, prog, prog + "targets.cfi"},
        {"read-only folder", false, home, "", false, user, prog + "targets.cfi"},
        {"read-only folder, own catalog", false, home, "", true, user, user + "targets.cfi"},
        {"installed", false, home, data, false, user, data + "targets.cfi"},
        // An installed tree in a writable prefix (cmake --install --prefix ~/.local) still
        // keeps its settings out of bin/.
        {"installed, writable", true, home, data, false, user, data + "targets.cfi"},
        {"installed, own catalog", true, home, data, true, user, user + "targets.cfi"},
        {"no home at all", false, "", data, false, prog, prog + "targets.cfi"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove_all(home, ec);
        if (c.userCatalog) {
            fs::create_directories(user);
            Write("home/kolibra/targets.cfi", "");
        }
        TSettingsPlace p = ChooseSettingsPlace(prog, c.writable, c.configHome, c.dataDir);
        EXPECT_EQ(p.folder, c.folder);
        EXPECT_EQ(p.catalog, c.catalog);
    }
}

TEST_F(SettingsPlaceTest, FindsTheInstalledDataFolderBesideBin) {
    const std::string bin = Dir("usr/bin");
    EXPECT_EQ(InstalledDataDir(bin), "");  // a build tree: nothing beside bin/
    Dir("usr/share/kolibra");
    EXPECT_EQ(InstalledDataDir(bin), Path("usr/share/kolibra/"));
    EXPECT_EQ(InstalledDataDir(Dir("elsewhere")), "");
}

// kolibra-cli in tmp/usr/bin: the catalog from tmp/usr/share/kolibra until the user has one,
// and the settings from $XDG_CONFIG_HOME/kolibra/default.cfp.
TEST_F(SettingsPlaceTest, InstalledCliReadsCatalogAndSettingsFromTheirPlaces) {
    const std::string bin = Dir("usr/bin"), cfg = Path("cfg");
    fs::copy_file(KOLIBRA_BIN_DIR "/kolibra-cli", bin + "kolibra-cli");
    Dir("usr/share/kolibra");
    Write("usr/share/kolibra/targets.cfi", "Shipped; 0410; 0800 0000; 400; 0801 FFFF; 0; 128; P\n");
    auto run = [&](const std::string& args) {
        int st = Shell("env XDG_CONFIG_HOME=" + cfg + " " + bin + "kolibra-cli " + args + " >" +
                       Path("out") + " 2>" + Path("err"));
        return std::make_pair(st, ReadFile(Path("out")) + ReadFile(Path("err")));
    };
    // The port: COM 64 (/dev/ttyUSB31) is not there, so every run stops at opening it, after
    // the settings.
    const std::string port = " --port 64 --reset aus --boot aus --quiet";
    EXPECT_EQ(run("blank --chip Shipped" + port).first, 1);
    auto [st, text] = run("blank --chip Mine" + port);
    EXPECT_EQ(st, 2);
    EXPECT_NE(text.find("Mine"), std::string::npos) << text;

    Dir("cfg/kolibra");
    Write("cfg/kolibra/targets.cfi", "Mine; 0410; 0800 0000; 400; 0800 FFFF; 0; 64; P\n");
    EXPECT_EQ(run("blank --chip Mine" + port).first, 1);
    EXPECT_EQ(run("blank --chip Shipped" + port).first, 2);

    // default.cfp of the window names the port; nothing is written beside the program.
    Write("cfg/kolibra/default.cfp", "COM     77\r\nRESET   0\r\nBOOT    0\r\n");
    std::tie(st, text) = run("identify");
    EXPECT_EQ(st, 1);
    EXPECT_NE(text.find("ttyACM12"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(bin + "default.cfp"));
}

// The platform's facts behind FindSettingsPlace.
TEST_F(SettingsPlaceTest, ProgramFolderAndWritableFolders) {
    const std::string prog = ProgramFolder();
    ASSERT_FALSE(prog.empty());
    EXPECT_TRUE(prog.back() == '/' || prog.back() == '\\') << prog;
    EXPECT_TRUE(fs::exists(prog + "targets.cfi")) << prog;  // the build puts it beside us
    EXPECT_TRUE(FolderWritable(Dir("w")));
    EXPECT_FALSE(FolderWritable(Path("missing") + "/"));
    EXPECT_TRUE(fs::is_empty(Path("w")));  // the probe leaves nothing behind
}

}  // namespace
