// What only a Windows host sees of a deliverable: the real modal message
// box with its texts and captions, and the library's life in the process
// (loading, threads attaching and leaving, its workers, unloading).
#include "ffhost.h"
#include "framework/framework.h"

#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct ShownBox {
    bool ownerless;
    std::string text, caption;
    UINT type;
};
std::vector<ShownBox> shownBoxes;

int WINAPI recordBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    shownBoxes.push_back({owner == nullptr, text ? text : "", caption ? caption : "", type});
    return IDOK;
}

// The slot of `module`'s import table through which it calls
// `dll`!`function`; null when it does not import it by name.
void **importSlot(HMODULE module, const char *dll, const char *function) {
    auto *base = reinterpret_cast<uint8_t *>(module);
    auto *dos = reinterpret_cast<IMAGE_DOS_HEADER *>(base);
    auto *nt = reinterpret_cast<IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0) return nullptr;
    for (auto *entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR *>(base + directory.VirtualAddress); entry->Name;
         ++entry) {
        if (_stricmp(reinterpret_cast<const char *>(base + entry->Name), dll) != 0) continue;
        auto *names = reinterpret_cast<IMAGE_THUNK_DATA *>(base + entry->OriginalFirstThunk);
        auto *slots = reinterpret_cast<IMAGE_THUNK_DATA *>(base + entry->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto *byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char *>(byName->Name), function) == 0)
                return reinterpret_cast<void **>(&slots->u1.Function);
        }
    }
    return nullptr;
}

void *replaceSlot(void **slot, void *with) {
    DWORD protection;
    VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection);
    void *previous = *slot;
    *slot = with;
    VirtualProtect(slot, sizeof *slot, protection, &protection);
    return previous;
}

// The reports go to the real MessageBoxA, routed here through the DLL's
// own import table, so the test runs headless and sees exactly what a
// user would: no owner, one OK button, the texts and captions.
TEST(WindowsHost, ReportsAreModalBoxesWithTheirTextsAndCaptions) {
    HostPlugin plugin;
    ASSERT_TRUE(loadPlugin(plugin, "OrvPassThrough"));
    void **slot = importSlot(static_cast<HMODULE>(plugin.handle), "USER32.dll", "MessageBoxA");
    ASSERT_NE(slot, nullptr) << "the DLL does not call MessageBoxA";
    void *realBox = replaceSlot(slot, reinterpret_cast<void *>(&recordBox));
    char saved[8] = "";
    const bool hadSetting = GetEnvironmentVariableA("ORV_REPORTS_TO_STDERR", saved, sizeof saved) > 0;
    SetEnvironmentVariableA("ORV_REPORTS_TO_STDERR", nullptr);
    shownBoxes.clear();

    MultiFrame empty{};  // adopted by the last call: must outlive the instance
    HostInstance inst;
    ASSERT_TRUE(inst.create(plugin, 8, 4, FF_DEPTH_32));
    std::vector<uint8_t> frame(inst.frameSize(), 7), output(inst.frameSize());
    StderrCapture capture;
    capture.start();
    auto *instance = static_cast<PluginInstance *>(inst.instance);
    instance->fMultiReady = false;
    EXPECT_EQ(inst.processInPlace(frame), FF_FAIL);
    EXPECT_EQ(inst.processCopy(frame, output), FF_FAIL);
    EXPECT_EQ(callCode(plugin, FF_PROCESSFRAMEMULTI, (uintptr_t)&empty, inst.instance), FF_FAIL);
    instance->fMultiReady = true;
    EXPECT_EQ(callCode(plugin, FF_PROCESSFRAMEMULTI, 0, inst.instance), FF_FAIL);
    EXPECT_EQ(callCode(plugin, FF_PROCESSFRAMEMULTI, (uintptr_t)&empty, inst.instance), FF_FAIL);
    EXPECT_EQ(capture.stop(), "") << "a report went to standard error instead of a box";

    replaceSlot(slot, realBox);
    if (hadSetting) SetEnvironmentVariableA("ORV_REPORTS_TO_STDERR", saved);
    const ShownBox expected[] = {
        {true, "pPlugObj->fMultiReady is false, setup for processing hasn't been done.", "processFrame Error", MB_OK},
        {true, "pPlugObj->fMultiReady is false, setup for processing hasn't been done.", "processFrameCopy Error",
         MB_OK},
        {true, "Error: fMultiReady == false", "Orv_Multi", MB_OK},
        {true, "Error: pFrameData == NULL", "Orv_Multi", MB_OK},
        {true, "Error: No valid input data present", "Orv_Multi", MB_OK},
    };
    ASSERT_EQ(shownBoxes.size(), std::size(expected));
    for (size_t i = 0; i < shownBoxes.size(); ++i) {
        EXPECT_TRUE(shownBoxes[i].ownerless) << i;
        EXPECT_EQ(shownBoxes[i].text, expected[i].text) << i;
        EXPECT_EQ(shownBoxes[i].caption, expected[i].caption) << i;
        EXPECT_EQ(shownBoxes[i].type, expected[i].type) << i;
    }
}

void runThreadedFrames(const HostPlugin &plugin) {
    HostInstance inst;
    ASSERT_TRUE(inst.create(plugin, 64, 48, FF_DEPTH_32));
    std::vector<uint8_t> frame(inst.frameSize());
    for (int f = 0; f < 3; ++f) {
        fillTestPattern(frame.data(), 64, 48, 4, f);
        ASSERT_EQ(inst.processInPlace(frame), FF_SUCCESS);
    }
}

// The loader runs the library entry for the process and for every thread
// that starts or ends while it is mapped. Releasing a library's last
// instance stops and joins its workers, so a library whose frames were
// shared out over threads unloads for good once its instances are gone,
// as one that never made an instance does, and loads again as new.
TEST(WindowsHost, LibraryUnloadsOnceItsInstancesAreReleased) {
    setPluginThreads(4);  // the frames below wake workers
    HostPlugin plugin;
    ASSERT_TRUE(loadPlugin(plugin, "OrvEchoPrism1"));
    const std::string file = plugin.path;
    const char *const loaded = "OrvEchoPrism1.dll";
    std::thread([] {}).join();
    EXPECT_EQ(callCode(plugin, FF_GETNUMPARAMETERS, 0, nullptr), 31u);
    unloadPlugin(plugin);
    EXPECT_EQ(GetModuleHandleA(loaded), nullptr) << "unloaded before any instance";

    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(loadPlugin(plugin, file));
        runThreadedFrames(plugin);
        std::thread([] {}).join();
        unloadPlugin(plugin);
        EXPECT_EQ(GetModuleHandleA(loaded), nullptr) << "still mapped after its instances, round " << round;
    }
    setPluginThreads(0);
}

}  // namespace
