// Every code of plugMain, answered by the pass-through deliverable as a
// 64-bit Linux host sees it.
#include "ffhost.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Each test loads the pass-through library in SetUp and unloads it in TearDown, so every test
// starts from its own load; a failed load stops the test before its body runs.
class HostCodes : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(loadPlugin(plugin, "OrvPassThrough")); }
    void TearDown() override { unloadPlugin(plugin); }
    HostPlugin plugin;
};

TEST_F(HostCodes, DescriptionRecords) {
    // FF_GETINFO hands back a pointer through the same pointer-sized result that carries status
    // codes, so the result is cast back to the record type; null would mean no record.
    auto *info = reinterpret_cast<PlugInfoStruct *>(callPlugMain(plugin, FF_GETINFO, 0, nullptr));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->APIMajorVersion, 1u);
    EXPECT_EQ(info->APIMinorVersion, 0u);
    // The unique ID and name are fixed-width byte fields, not terminated strings, so they are
    // compared with memcmp over their full widths; the name's last two bytes must be zero.
    EXPECT_EQ(std::memcmp(info->PluginUniqueID, "Oq00", 4), 0);
    const uint8_t name[16] = {'O', 'r', 'v', 'P', 'a', 's', 's', 'T', 'h', 'r', 'o', 'u', 'g', 'h', 0, 0};
    EXPECT_EQ(std::memcmp(info->PluginName, name, 16), 0);
    EXPECT_EQ(info->PluginType, 0u);
    // Written anew on each request, at the same address.
    std::memset(info, 0xAB, sizeof *info);
    // The pointer check and the field check catch different faults: a new record on each request
    // fails the first, and a record filled only once fails the second.
    EXPECT_EQ(reinterpret_cast<PlugInfoStruct *>(callPlugMain(plugin, FF_GETINFO, 0, nullptr)), info);
    EXPECT_EQ(info->APIMajorVersion, 1u);

    auto *ext = reinterpret_cast<PlugExtendedInfoStruct *>(callPlugMain(plugin, FF_GETEXTENDEDINFO, 0, nullptr));
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->PluginMajorVersion, 3u);
    EXPECT_EQ(ext->PluginMinorVersion, 100u);
    EXPECT_STREQ(ext->Description, "Pass-through test plug-in");
    // rfind from position 0 is a starts-with test: it returns 0 only when About begins with the
    // prefix, so any minor version after "3." passes.
    EXPECT_EQ(std::string(ext->About).rfind("OrvPassThrough - Version 3.", 0), 0u);
    EXPECT_EQ(ext->FreeFrameExtendedDataSize, 0u);
    EXPECT_EQ(ext->FreeFrameExtendedDataBlock, nullptr);
}

TEST_F(HostCodes, InstanceFreeCodes) {
    EXPECT_EQ(callCode(plugin, FF_INITIALISE, 0, nullptr), FF_SUCCESS);
    EXPECT_EQ(callCode(plugin, FF_DEINITIALISE, 0, nullptr), FF_SUCCESS);
    // These codes need no instance, so the instance argument stays null throughout this test.
    EXPECT_EQ(callCode(plugin, FF_GETNUMPARAMETERS, 0, nullptr), 2u);
    EXPECT_EQ(parameterName(plugin, 0), "FX Amount");
    EXPECT_EQ(callCode(plugin, FF_GETPARAMETERDEFAULT, 0, nullptr), 0x3F000000u);  // 0.5
    // Index 2 is one past the two counted parameters, so name and default lookups there and at the
    // largest index fail.
    EXPECT_EQ(callCode(plugin, FF_GETPARAMETERNAME, 2, nullptr), FF_FAIL);
    EXPECT_EQ(callCode(plugin, FF_GETPARAMETERDEFAULT, 0xFFFFFFFFu, nullptr), FF_FAIL);
    // Unlike name and default, the type query answers standard for every index, in range or not.
    for (uint32_t index : {0u, 1u, 2u, 1000u, 0xFFFFFFFFu})
        EXPECT_EQ(callCode(plugin, FF_GETPARAMETERTYPE, index, nullptr), FF_TYPE_STANDARD);
    // Expected answers for capability indices 0 to 21 in order; the streamed index names any that
    // differs.
    const uint32_t caps[22] = {0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 3, 1, 2, 65535, 65535, 65535, 65535};
    for (uint32_t i = 0; i < 22; ++i) EXPECT_EQ(callCode(plugin, FF_GETPLUGINCAPS, i, nullptr), caps[i]) << i;
    // Capability indices past the table answer 0, not FF_FAIL.
    EXPECT_EQ(callCode(plugin, FF_GETPLUGINCAPS, 22, nullptr), 0u);
    EXPECT_EQ(callCode(plugin, FF_GETPLUGINCAPS, 0xFFFFFFFFu, nullptr), 0u);
    // Codes outside the handled set fail, from just past the last code up to the largest value.
    for (uint32_t code : {17u, 18u, 1000u, 0xFFFFFFFFu}) EXPECT_EQ(callCode(plugin, code, 0, nullptr), FF_FAIL);
#if ORV_FF_64
    // A 64-bit host may leave the upper half of an index union unset.
    EXPECT_EQ(callCode(plugin, FF_GETPLUGINCAPS, ((uintptr_t)0xDEAD << 32) | 15u, nullptr), 3u);
#endif
}

TEST_F(HostCodes, InstanceCodesNeedAnInstance) {
    // With a null instance each of these codes fails; the streamed code names any that does not.
    for (uint32_t code : {FF_PROCESSFRAME, FF_GETPARAMETERDISPLAY, FF_SETPARAMETER, FF_GETPARAMETER,
                          FF_DEINSTANTIATE, FF_PROCESSFRAMECOPY, FF_PROCESSFRAMEMULTI})
        EXPECT_EQ(callCode(plugin, code, 0, nullptr), FF_FAIL) << code;
    // Code 11 ignores the instance argument; a null format is refused.
    EXPECT_EQ(callCode(plugin, FF_INSTANTIATE, 0, nullptr), FF_FAIL);
    VideoInfoStruct info{8, 8, FF_DEPTH_32, 1};
    // The format's address travels in the index argument, and a dummy non-null value fills the
    // instance slot.
    void *instance = (void *)callPlugMain(plugin, FF_INSTANTIATE, (uintptr_t)&info, (void *)0x1234);
    // Instantiate reports failure as FF_FAIL in the pointer-sized result, so any other value is an
    // instance.
    ASSERT_NE((uintptr_t)instance, (uintptr_t)FF_FAIL);
    // Null params for the pointer codes.
    EXPECT_EQ(callCode(plugin, FF_PROCESSFRAME, 0, instance), FF_FAIL);
    EXPECT_EQ(callCode(plugin, FF_SETPARAMETER, 0, instance), FF_FAIL);
    EXPECT_EQ(callCode(plugin, FF_PROCESSFRAMECOPY, 0, instance), FF_FAIL);
    // Deinstantiate needs no parameter pointer and succeeds with a zero index.
    EXPECT_EQ(callCode(plugin, FF_DEINSTANTIATE, 0, instance), FF_SUCCESS);
}

TEST_F(HostCodes, FormatsRefusedByInstantiate) {
    // Each entry spoils one field of an otherwise acceptable format: two depths, a zero width, a
    // zero height, and an oversized frame.
    const VideoInfoStruct refused[] = {{8, 8, 0, 1}, {8, 8, 3, 1}, {0, 8, 2, 1}, {8, 0, 1, 1}, {65536, 65536, 2, 1}};
    for (const VideoInfoStruct &info : refused)
        EXPECT_EQ(callCode(plugin, FF_INSTANTIATE, (uintptr_t)&info, nullptr), FF_FAIL);
}

TEST_F(HostCodes, ParametersReadBackUntilAFrameClampsThem) {
    HostInstance inst;
    ASSERT_TRUE(inst.create(plugin, 4, 2, FF_DEPTH_32));
    EXPECT_EQ(inst.parameter(0), 0.5f);
    EXPECT_EQ(inst.display(0), "0.500000");
    // Out-of-range values are stored as given, so 1.5 and -0.25 read back and display unchanged
    // until a frame runs.
    EXPECT_EQ(inst.setParameter(0, 1.5f), FF_SUCCESS);
    EXPECT_EQ(inst.setParameter(1, -0.25f), FF_SUCCESS);
    EXPECT_EQ(inst.parameter(0), 1.5f);
    EXPECT_EQ(inst.display(0), "1.500000");
    EXPECT_EQ(inst.parameter(1), -0.25f);
    std::vector<uint8_t> frame(inst.frameSize(), 1);
    // Processing a frame clamps the stored values into 0 to 1: 1.5 becomes 1.0 and -0.25 becomes
    // 0.0, and the display text follows.
    ASSERT_EQ(inst.processInPlace(frame), FF_SUCCESS);
    EXPECT_EQ(inst.parameter(0), 1.0f);
    EXPECT_EQ(inst.display(0), "1.000000");
    EXPECT_EQ(inst.parameter(1), 0.0f);
    EXPECT_EQ(inst.display(1), "0.000000");
    // Indices outside the table touch nothing.
    EXPECT_EQ(inst.setParameter(2, 0.3f), FF_FAIL);
    // Reads and displays at indices 2 and 7 fail, both past the two-entry table.
    EXPECT_EQ(callCode(plugin, FF_GETPARAMETER, 2, inst.instance), FF_FAIL);
    EXPECT_EQ(callCode(plugin, FF_GETPARAMETERDISPLAY, 7, inst.instance), FF_FAIL);
}

}  // namespace
