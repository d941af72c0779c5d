// The serial ports as sysfs describes them, over trees recorded from real
// kernels (fixtures/ports), none of them opened; the consoles; who holds a
// port in use; and what a person is told when a port is missing or busy.
#include "platform/linux/consoles.h"
#include "platform/linux/holders.h"
#include "platform/linux/sysfsPorts.h"
#include "platform/platform.h"
#include "platform/ports.h"
#include "platform/posix/failures.h"
#include "report/listing.h"
#include "report/notes.h"

#include "devsim.h"
#include "kit/directory.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A fixture tree, tests/unit/fixtures/ports/NAME.tree, made in a folder of
// its own. Each line of the file is one entry, its folders made as needed:
//   PATH -> TARGET   a symbolic link, its target as the kernel writes it
//   PATH = VALUE     a file: VALUE and a line break (\t, \n: a tab, a line break)
//   PATH/            an empty folder
//   PATH             an empty file (the device nodes that a lookup needs there)
// Lines starting with # are comments.
class Tree {
public:
    explicit Tree(const std::string& name) : root(kit::newDirectory("ports")) {
        std::ifstream file(std::string(PELIKORD_FIXTURES) + "/ports/" + name + ".tree");
        if (!file) throw std::runtime_error("no fixture tree " + name);
        for (std::string line; std::getline(file, line);)
            if (!line.empty() && line[0] != '#') make(line);
    }
    ~Tree() { kit::removeDirectory(root); }
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    // Writes `value` into the tree's file `path`, as it stands.
    void write(const std::string& path, const std::string& value) const { std::ofstream(root + "/" + path) << value; }

    const std::string root;

private:
    static std::string unescaped(std::string value) {
        for (const auto& [escape, character] : {std::pair{"\\t", '\t'}, std::pair{"\\n", '\n'}})
            for (std::size_t at; (at = value.find(escape)) != std::string::npos;) value.replace(at, 2, 1, character);
        return value;
    }
    void make(const std::string& line) const {
        namespace fs = std::filesystem;
        const std::size_t link = line.find(" -> "), file = line.find(" = ");
        const fs::path path = root + "/" + line.substr(0, std::min(link, file));
        fs::create_directories(line.back() == '/' ? path : path.parent_path());
        if (link != std::string::npos)
            fs::create_symlink(line.substr(link + 4), path);
        else if (file != std::string::npos)
            std::ofstream(path) << unescaped(line.substr(file + 3)) << '\n';
        else if (line.back() != '/')
            std::ofstream{path};
    }
};

std::string linesOf(const std::vector<SerialPort>& ports) {
    std::string lines;
    for (const SerialPort& port : ports) lines += portLine(port) + "\n";
    return lines;
}

TEST(LinuxPorts, EachPortWithADeviceIsListedWithWhatSysfsKnows) {
    const std::string qemuFtdi =
        "/dev/ttyUSB0\tftdi_sio\t0403:6001\tQEMU\tQEMU USB SERIAL\t1-0000:00:03.0-1\t"
        "/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_1-0000:00:03.0-1-if00-port0\t"
        "/dev/serial/by-path/pci-0000:00:03.0-usb-0:1:1.0-port0\n";
    struct Row {
        const char* tree;
        std::string lines;
    };
    const Row rows[] = {
        // The gadget has no strings; its host controller's are not its own.
        {"guest-pc", "/dev/ttyACM0\tcdc_acm\t1d6b:0104\t-\t-\t-\n/dev/ttyS0\tserial\t-\t-\t-\t-\n" + qemuFtdi},
        {"guest-arm", "/dev/ttyAMA0\tuart-pl011\t-\t-\t-\t-\n"},
        // The chip's driver, above the serial core's own devices.
        {"host", "/dev/ttyS0\tserial\t-\t-\t-\t-\n"},
        {"lab",
         "/dev/ttyACM0\tcdc_acm\t2341:0043\tArduino (www.arduino.cc)\t-\t8573531323335151E1D1\t"
         "/dev/serial/by-id/usb-Arduino__www.arduino.cc__0043_8573531323335151E1D1-if00\t"
         "/dev/serial/by-path/pci-0000:00:14.0-usb-0:4:1.0\n"
         "/dev/ttyS0\tserial\t-\t-\t-\t-\n"
         "/dev/ttyUSB2\tftdi_sio\t0403:6001\tFTDI\tFT232R USB UART\tA50285BI\t"
         "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\t"
         "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0\n"
         "/dev/ttyUSB10\tcp210x\t10c4:ea60\tSilicon Labs\tCP2102 USB to UART Bridge Controller\t0001\t"
         "/dev/serial/by-id/usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_0001-if00-port0\t"
         "/dev/serial/by-path/pci-0000:00:14.0-usb-0:3:1.0-port0\n"},
        {"none", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tree);
        const Tree tree(row.tree);
        EXPECT_EQ(linesOf(serialPortsIn(tree.root)), row.lines);
    }
}

TEST(LinuxPorts, NamesComeInNaturalOrder) {
    struct Row {
        const char* a;
        const char* b;
        bool before;
    };
    const Row rows[] = {
        {"ttyS2", "ttyS10", true}, {"ttyS10", "ttyS2", false}, {"ttyS1", "ttyS2", true},
        {"ttyS2", "ttyS1", false}, {"ttyS1", "ttyS1", false},  {"ttyS", "ttyS0", true},
        {"ttyS0", "ttyS", false},  {"ttyACM0", "ttyS0", true}, {"ttyS0", "ttySx", true},
        {"ttySx", "ttyS0", false}, {"ttyS1a", "ttyS1b", true}, {"ttyUSB9", "ttyUSB10", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.a) + " " + row.b);
        EXPECT_EQ(naturallyBefore(row.a, row.b), row.before);
    }
}

TEST(LinuxPorts, ValuesKeepToTheirFields) {
    const Tree tree("lab");
    const std::string ftdi = "sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/";
    tree.write(ftdi + "product", "FT232R\tUSB\r\nUART\n");
    tree.write(ftdi + "manufacturer", "FTDI  \n");
    std::filesystem::remove(tree.root + "/" + ftdi + "serial");
    std::filesystem::remove(tree.root + "/" + ftdi + "idProduct");
    const std::optional<SerialPort> port = serialPortIn(tree.root, "/dev/ttyUSB2");
    ASSERT_TRUE(port.has_value());
    EXPECT_EQ(portLine(*port),
              "/dev/ttyUSB2\tftdi_sio\t-\tFTDI\tFT232R USB  UART\t-\t"
              "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\t"
              "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0");
    EXPECT_EQ(portSummary(*port), "/dev/ttyUSB2 (FTDI FT232R USB  UART)");
}

TEST(LinuxPorts, ADeviceNameFindsItsPort) {
    const Tree tree("lab");
    struct Row {
        const char* device;
        const char* port;  // nullptr: none
    };
    const Row rows[] = {
        {"/dev/ttyACM0", "ttyACM0"},
        {"/dev/serial/by-id/usb-Arduino__www.arduino.cc__0043_8573531323335151E1D1-if00", "ttyACM0"},
        {"/dev/modem", "ttyS0"},
        {"/dev/ttyS1", nullptr},  // no UART behind it
        {"/dev/ttyUSB1", nullptr},
        {"/dev/pts/3", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.device);
        const std::optional<SerialPort> port = serialPortIn(tree.root, row.device);
        EXPECT_EQ(port ? port->name.c_str() : "none", std::string(row.port ? row.port : "none"));
    }
}

TEST(LinuxPorts, ASummaryNamesTheUsbDeviceElseTheDriver) {
    const Tree guest("guest-pc");
    EXPECT_EQ(portsHereLine(serialPortsIn(guest.root)),
              "serial ports here: /dev/ttyACM0 (cdc_acm), /dev/ttyS0 (serial), /dev/ttyUSB0 (QEMU QEMU USB SERIAL)");
    const Tree lab("lab");
    EXPECT_EQ(portSummary(*serialPortIn(lab.root, "/dev/ttyACM0")), "/dev/ttyACM0 (Arduino (www.arduino.cc))");
    SerialPort port;
    port.device = "/dev/ttyX0";
    EXPECT_EQ(portSummary(port), "/dev/ttyX0");
    port.product = "USB UART";
    EXPECT_EQ(portSummary(port), "/dev/ttyX0 (USB UART)");
    EXPECT_EQ(portsHereLine({}), "no serial ports found");
}

TEST(LinuxPorts, TheConsolesAreThoseTheKernelLists) {
    struct Row {
        const char* tree;
        const char* device;
        bool console;
    };
    const Row rows[] = {
        // ttyS0 and tty0; /dev/modem links to ttyS0
        {"lab", "/dev/ttyS0", true},
        {"lab", "/dev/tty0", true},
        {"lab", "/dev/modem", true},
        {"lab", "/dev/ttyUSB2", false},
        {"lab", "/dev/ttyS", false},
        // hvc0 only
        {"guest-pc", "/dev/hvc0", true},
        {"guest-pc", "/dev/ttyS0", false},
        {"guest-pc", "/dev/tty0", false},
        // no console list
        {"none", "/dev/ttyS0", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.tree) + " " + row.device);
        const Tree tree(row.tree);
        EXPECT_EQ(isSystemConsoleIn(tree.root, row.device), row.console);
    }
}

TEST(LinuxPorts, TheHolderIsTheProcessWithTheDeviceOpen) {
    const Tree tree("lab");
    struct Row {
        const char* device;
        long ownPid;
        std::string holder;  // "COMMAND PID"; empty: none
    };
    const Row rows[] = {
        {"/dev/ttyACM0", 1, "ModemManager 812"},
        {"/dev/ttyUSB2", 1, "python3 4242"},  // the first of two
        {"/dev/ttyUSB2", 4242, "pelikord 4243"},
        {"/dev/ttyACM0", 812, ""},  // ourselves
        {"/dev/ttyUSB10", 1, ""},   // its holder ended as we looked
        {"/dev/ttyUSB9", 1, ""},    // not there at all
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.device + std::string(" seen by ") + std::to_string(row.ownPid));
        const std::optional<PortHolder> holder = portHolderIn(tree.root, row.device, row.ownPid);
        EXPECT_EQ(holder ? holder->command + " " + std::to_string(holder->pid) : "", row.holder);
    }
}

// Of the processes with the port open, the one whose flock keeps us out.
TEST(LinuxPorts, TheLockHolderComesFirst) {
    const Tree tree("lab");
    struct stat node {};
    ASSERT_EQ(stat((tree.root + "/dev/ttyUSB2").c_str(), &node), 0);
    char on[64];  // as /proc/locks names the file
    std::snprintf(on, sizeof on, "%02x:%02x:%lu", major(node.st_dev), minor(node.st_dev),
                  static_cast<unsigned long>(node.st_ino));
    const std::string it = on, elsewhere = it + "7";
    struct Row {
        const char* name;
        std::string locks;
        const char* holder;
    };
    const Row rows[] = {
        {"no locks", "", "python3 4242"},
        {"a flock", "1: FLOCK  ADVISORY  WRITE 4243 " + it + " 0 EOF\n", "pelikord 4243"},
        {"a flock and others",
         "1: POSIX  ADVISORY  WRITE 1 " + it + " 0 EOF\n2: FLOCK  ADVISORY  WRITE 4243 " + it + " 0 EOF\n",
         "pelikord 4243"},
        {"a lock of another kind", "1: POSIX  ADVISORY  WRITE 4243 " + it + " 0 EOF\n", "python3 4242"},
        {"a flock waited for", "1: -> FLOCK  ADVISORY  WRITE 4243 " + it + " 0 EOF\n", "python3 4242"},
        {"a flock on another file", "1: FLOCK  ADVISORY  WRITE 4243 " + elsewhere + " 0 EOF\n", "python3 4242"},
        {"a flock of a process we cannot see", "1: FLOCK  ADVISORY  WRITE 9999 " + it + " 0 EOF\n", "python3 4242"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        tree.write("proc/locks", row.locks);
        const std::optional<PortHolder> holder = portHolderIn(tree.root, "/dev/ttyUSB2", 1);
        EXPECT_EQ(holder ? holder->command + " " + std::to_string(holder->pid) : "", row.holder);
    }
}

TEST(LinuxPorts, ModemManagerIsToldHowToLeaveThePortAlone) {
    const Tree tree("lab");
    EXPECT_EQ(modemManagerHint("/dev/ttyACM0", serialPortIn(tree.root, "/dev/ttyACM0")),
              "to keep ModemManager off /dev/ttyACM0, add the udev rule ATTRS{idVendor}==\"2341\", "
              "ATTRS{idProduct}==\"0043\", ENV{ID_MM_DEVICE_IGNORE}=\"1\" to a file in /etc/udev/rules.d/ (such as "
              "99-pelikord.rules), then sudo udevadm control --reload and plug the device in again");
    std::filesystem::remove(tree.root + "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/idProduct");
    const std::string uno = "ATTRS{idVendor}==\"2341\", ATTRS{idProduct}==\"0043\"";
    const std::string byId = "/dev/serial/by-id/usb-Arduino__www.arduino.cc__0043_8573531323335151E1D1-if00";
    struct Row {
        std::string device;
        std::string match;  // what the rule knows the device by
        bool replugged;     // a USB device, added again by plugging it in
    };
    const Row rows[] = {
        {byId, uno, true},
        {"/dev/ttyS0", "KERNEL==\"ttyS0\"", false},
        {"/dev/ttyUSB2", "KERNEL==\"ttyUSB2\"", false},  // its product id is not known
        {"/dev/pts/3", "KERNEL==\"3\"", false},          // no serial port
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.device);
        EXPECT_EQ(modemManagerHint(row.device, serialPortIn(tree.root, row.device)),
                  "to keep ModemManager off " + row.device + ", add the udev rule " + row.match +
                      ", ENV{ID_MM_DEVICE_IGNORE}=\"1\" to a file in /etc/udev/rules.d/ (such as 99-pelikord.rules), "
                      "then sudo udevadm control --reload" +
                      (row.replugged ? " and plug the device in again" : ""));
    }
}

// Another process with a terminal open under the command name `name`, until
// the test lets it go: holding it as a program that wants it alone does, with
// flock and exclusive mode, or else only open.
class Holder {
public:
    Holder(const std::string& path, const char* name, bool alone = true) {
        int ready[2], release[2];
        if (pipe(ready) != 0 || pipe(release) != 0) throw std::runtime_error("no pipe");
        pid = fork();
        if (pid == 0) {
            close(ready[0]);
            close(release[1]);
            prctl(PR_SET_NAME, name);
            const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
            char held = fd != -1 && (!alone || (flock(fd, LOCK_EX | LOCK_NB) == 0 && ioctl(fd, TIOCEXCL) == 0));
            if (write(ready[1], &held, 1) != 1 || read(release[0], &held, 1) != 0) _exit(1);
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        char held = 0;
        holds = read(ready[0], &held, 1) == 1 && held == 1;
        close(ready[0]);
        releasing = release[1];
    }
    ~Holder() {
        close(releasing);
        waitpid(pid, nullptr, 0);
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    pid_t pid = -1;
    bool holds = false;

private:
    int releasing = -1;
};

TEST(LinuxPorts, AProcessHoldingThePortIsNamed) {
    struct Row {
        const char* name;
        bool hinted;  // the ModemManager hint follows
    };
    for (const Row& row : {Row{"porthold", false}, Row{"ModemManager", true}}) {
        SCOPED_TRACE(row.name);
        devsim::PtyDevice device;
        const Holder before(device.path(), "justopen", false);  // comes first, but keeps nobody out
        const Holder holder(device.path(), row.name);
        ASSERT_TRUE(before.holds && holder.holds);
        ASSERT_LT(before.pid, holder.pid);
        EXPECT_EQ(
            CreateFileA(device.path().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
        std::vector<std::string> note{device.path() + ": in use by " + row.name + " (pid " +
                                      std::to_string(holder.pid) + ")"};
        if (row.hinted) note.push_back(modemManagerHint(device.path(), std::nullopt));
        EXPECT_EQ(lastFailureNote(), note);
    }
}

// Another user's descriptors are not ours to see: without root the holder
// stays unnamed.
TEST(LinuxPorts, AHolderOfAnotherUserIsNotSeen) {
    if (getuid() != 0) GTEST_SKIP() << "needs root, to look as another user";
    const uid_t nobody = 65534;
    devsim::PtyDevice device;
    const Holder holder(device.path(), "porthold");
    ASSERT_TRUE(holder.holds);
    const pid_t child = fork();
    if (child == 0) {
        const bool other = setgroups(0, nullptr) == 0 && setgid(nobody) == 0 && setuid(nobody) == 0;
        // Only the holder counts: a test run elsewhere, in a pseudo-terminal
        // namespace of its own, may hold a terminal of the same number.
        const auto seen = other ? portHolderIn("", device.path(), getpid()) : std::nullopt;
        _exit(!other ? 2 : seen && seen->pid == holder.pid ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the holder was seen; 2: could not become another user";
    EXPECT_TRUE(portHolderIn("", device.path(), getpid()).has_value()) << "root sees it";
}

// The kernel's own list, here.
TEST(LinuxPorts, TheConsolesHereAreThoseOfProcConsoles) {
    std::ifstream consoles("/proc/consoles");
    for (std::string line; std::getline(consoles, line);) {
        const std::string device = "/dev/" + line.substr(0, line.find(' '));
        EXPECT_TRUE(isSystemConsole(device.c_str())) << device;
    }
    EXPECT_FALSE(isSystemConsole("/dev/null"));
    EXPECT_FALSE(isSystemConsole("/dev/pelikord-no-such-port"));
}

// The ports listed are this machine's: whatever serialPorts finds.
TEST(LinuxPorts, AMissingPortIsToldWithThePortsThereAre) {
    const std::string directory = kit::newDirectory("ports");
    std::vector<std::string> devices;
    for (const SerialPort& port : serialPorts()) devices.push_back(port.device);
    struct Row {
        const char* name;
        std::string path;
        DWORD creation;
        bool listed;
    };
    const Row rows[] = {
        {"the port", directory + "/ttyUSB9", OPEN_EXISTING, true},
        {"the output file", directory + "/gone/OUT.BIN", CREATE_ALWAYS, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CreateFileA(row.path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, row.creation, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        const std::vector<std::string> note = lastFailureNote();
        ASSERT_EQ(note.size(), row.listed ? 2u : 1u);
        EXPECT_EQ(note[0], row.path + ": No such file or directory");
        if (!row.listed) continue;
        const std::string start = devices.empty() ? "no serial ports found" : "serial ports here: /dev/";
        EXPECT_EQ(note[1].substr(0, start.size()), start);
        for (const std::string& found : devices) EXPECT_NE(note[1].find(found), std::string::npos) << found;
    }
    kit::removeDirectory(directory);
}

}  // namespace
