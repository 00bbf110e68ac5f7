// Named getters and setters, the data-stream group rules and the update word.
#include <sys/stat.h>

#include "records_fixture.h"

namespace {
// The casts give direct access to the record fields, so each accessor is checked against the
// stored value and not against its own counterpart.
pReceiverConfig C(uint8_t *raw) { return (pReceiverConfig)raw; }
pReceiverMonitor M(uint8_t *raw) { return (pReceiverMonitor)raw; }
} // namespace

TEST_F(RecordsTest, RecordUserAccessors)
{
    pReceiverConfig c = C(cfg);
    // The accessors number the record users from 1 while the array starts at 0, so user 2 is
    // RecConf[1]. The two intervals differ to show a mix-up of the index.
    c->RecConf[0].RecInterval = 0.25f;
    c->RecConf[1].RecInterval = 2.0f;
    c->RecConf[1].FileType = FILE_RINEX2;
    c->RecConf[1].RecCircular = 1;
    c->RecConf[1].RecMaxSpace = 4096;
    strcpy(c->RecConf[1].RecFolderName, "F2");
    EXPECT_FLOAT_EQ(GetReceiverRecConfRecInterval(1), 0.25f);
    EXPECT_FLOAT_EQ(GetReceiverRecConfRecInterval(2), 2.0f);
    // Users 0 and 3 lie on either side of the valid range and read as zero instead of reaching
    // past the array.
    EXPECT_EQ(GetReceiverRecConfRecInterval(0), 0.0f);
    EXPECT_EQ(GetReceiverRecConfRecInterval(3), 0.0f);
    EXPECT_EQ(GetReceiverRecConfFileType(2), FILE_RINEX2);
    EXPECT_EQ(GetReceiverRecConfRecCircularFlag(2), 1);
    EXPECT_EQ(GetReceiverRecConfMaxSpace(2), 4096u);
    SetReceiverRecConfRecMode(2, AUTO_REC);
    SetReceiverRecConfRecMode(3, AUTO_REC);
    EXPECT_EQ(c->RecConf[1].RecMode, AUTO_REC);
    EXPECT_EQ(GetReceiverRecConfRecMode(2), AUTO_REC);
    SetReceiverRecConfFreeSpace(1, 12.5f);
    EXPECT_FLOAT_EQ(GetReceiverRecConfFreeSpace(1), 12.5f);

    char folder[17];
    // The fill shows whether a refused call touched the caller's buffer: after user 0 the first
    // byte must still be 'z'.
    memset(folder, 'z', sizeof(folder));
    EXPECT_EQ(GetReceiverRecConfFolderName(folder, 0), -1);
    EXPECT_EQ(folder[0], 'z');
    EXPECT_EQ(GetReceiverRecConfFolderName(folder, 2), 0);
    EXPECT_STREQ(folder, "F2");
}

TEST_F(RecordsTest, RecordingStateGoesToMonitorAndStreamSwitch)
{
    // Only the file's existence matters here, so it is left empty; by the time user 1 has stopped
    // it must be gone.
    FILE *f = fopen("/app/station_name.ini", "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    C(cfg)->RecConf[0].RecDSPara.Switch.Enable = 1;
    M(mon)->RecState[0] = 1;

    // One call has to keep two records in step: the state in the monitor segment and the stream
    // switch in the configuration segment, both at index 1 for user 2.
    SetReceiverRecUsrState(2, 1);
    EXPECT_EQ(M(mon)->RecState[1], 1);
    EXPECT_EQ(C(cfg)->RecConf[1].RecDSPara.Switch.Enable, 1);
    EXPECT_EQ(GetReceiverRecUsrState(2), 1);

    SetReceiverRecUsrState(1, 0);
    EXPECT_EQ(M(mon)->RecState[0], 0);
    EXPECT_EQ(C(cfg)->RecConf[0].RecDSPara.Switch.Enable, 0);
    struct stat st;
    EXPECT_NE(stat("/app/station_name.ini", &st), 0) << "the station name file stayed";

    // There is no user 3, so the call must leave the stored states alone and the getter answers 0.
    SetReceiverRecUsrState(3, 1);
    EXPECT_EQ(GetReceiverRecUsrState(3), 0);
    EXPECT_EQ(M(mon)->RecState[0], 0);
}

TEST_F(RecordsTest, RowTimeStampsStayInsideTheirGroup)
{
    pReceiverConfig c = C(cfg);
    // The group has 20 rows, so 19 is the last row that may be stamped; ENTRY_TCP2_CONFIG selects
    // TCP[1].
    EXPECT_EQ(SetReceiverTCPMsgSampleTimestamp(ENTRY_TCP2_CONFIG, RTCM32_DS_TYPE, 19, 1234), 0);
    EXPECT_EQ(c->TCP[1].TCPDSPara.RTCM32[19].time, 1234u);
    EXPECT_EQ(SetReceiverTCPMsgSampleTimestamp(ENTRY_TCP1_CONFIG, WEATHER_DS_TYPE, 5, 77), 0);
    EXPECT_EQ(c->TCP[0].TCPDSPara.Weather[5].time, 77u);

    // One row past the group: refused, the next group untouched.
    EXPECT_EQ(SetReceiverTCPMsgSampleTimestamp(ENTRY_TCP2_CONFIG, RTCM32_DS_TYPE, 20, 999), -1);
    // A write to row 20 without a range check would land here, in the first row of the group
    // behind it.
    EXPECT_EQ(c->TCP[1].TCPDSPara.CMR[0].time, 0u);
    // The largest 16-bit row number must be refused as well, not wrapped or cut down to a valid
    // row.
    EXPECT_EQ(SetReceiverTCPMsgSampleTimestamp(ENTRY_TCP1_CONFIG, CUSTOM_DS_TYPE, 65535, 999), -1);
    // The same limits hold for the Ntrip server: CMR ends at row 7, and Custom takes row 11 as its
    // last.
    EXPECT_EQ(SetReceiverNtripServerMsgSampleTimestamp(CMR_DS_TYPE, 8, 5), -1);
    EXPECT_EQ(c->NtripServerUsr.ServerDSPara.Custom[0].time, 0u);
    EXPECT_EQ(SetReceiverNtripServerMsgSampleTimestamp(CUSTOM_DS_TYPE, 11, 5), 0);
    EXPECT_EQ(c->NtripServerUsr.ServerDSPara.Custom[11].time, 5u);

    // A type the stream lacks changes nothing.
    std::vector<uint8_t> before(cfg, cfg + 11968);
    // An unknown type returns 0, unlike a bad row, which returns -1. The return value therefore
    // proves nothing here, and the configuration is compared byte for byte with the earlier copy.
    EXPECT_EQ(SetReceiverTCPMsgSampleTimestamp(ENTRY_TCP1_CONFIG, 11, 0, 1), 0);
    EXPECT_EQ(SetReceiverNtripServerMsgSampleTimestamp(NMEA_DS_TYPE, 0, 1), 0);
    EXPECT_EQ(memcmp(before.data(), cfg, 11968), 0);
}

TEST_F(RecordsTest, SingleSwitches)
{
    pReceiverConfig c = C(cfg);
    c->TCP[1].TCPDSPara.Switch.Enable = 1;
    // The value 3 shows that the getter hands back the stored switch as it is, without reducing it
    // to 0 or 1.
    c->NtripServerUsr.ServerDSPara.Switch.Enable = 3;
    EXPECT_EQ(GetNetworkTransEnableFlagState(ENTRY_TCP1_SELECT), 0);
    EXPECT_EQ(GetNetworkTransEnableFlagState(ENTRY_TCP2_SELECT), 1);
    EXPECT_EQ(GetNetworkTransEnableFlagState(ENTRY_NS_SELECT), 3);
    // A selector that names no stream reads as switched off.
    EXPECT_EQ(GetNetworkTransEnableFlagState(3), 0);

    SetGNSS_Enable(1);
    SetRadio_Enable(1);
    SetNClientEnable(1);
    SetNServerEnable(0);
    SetWorkSpeed(2);
    // These two fields are set directly because the test covers only their getters.
    c->InsRTK.InsRTK_sw = 5;
    c->Update_Enable = 2;
    EXPECT_EQ(c->Uart2.GNSS_Enable, 1);
    EXPECT_EQ(c->Uart2.Radio_Enable, 1);
    EXPECT_EQ(c->NtripClientUsr.ClientEnable, 1);
    // This is the field that held 3 above, so the zero shows that SetNServerEnable works on the
    // stream switch itself.
    EXPECT_EQ(c->NtripServerUsr.ServerDSPara.Switch.Enable, 0);
    EXPECT_EQ(GetGNSS_Enable(), 1);
    EXPECT_EQ(GetRadio_Enable(), 1);
    EXPECT_EQ(GetWorkSpeed(), 2u);
    EXPECT_EQ(GetInsRTK_sw(), 5u);
    EXPECT_EQ(GetUpdate_Enable(), 2);
}

TEST_F(RecordsTest, UpdateWord)
{
    set_update_module(UPDATEOP_DO20);
    set_update_module(UPDATEOP_GNSS);
    set_update_result(UPDATEOP_DO20, 1);
    // 265 is 1 + 8 + 256: one bit for each of the two chosen modules and one for the result.
    // Withdrawing the result below takes away 256 and leaves 9.
    EXPECT_EQ(M(mon)->update_option, 265u);
    EXPECT_EQ(get_update_info(), 265);
    EXPECT_EQ(is_update(UPDATEOP_GNSS), 1);
    EXPECT_EQ(is_update(UPDATEOP_LCD), 0);
    set_update_result(UPDATEOP_DO20, 0);
    EXPECT_EQ(M(mon)->update_option, 9u);

    // Bits 16 and up are not part of the reported word; 32 and up do nothing.
    M(mon)->update_option |= 1u << 16;
    // The word now holds 65536 + 9, and the getter reports only the low 16 bits.
    EXPECT_EQ(get_update_info(), 9);
    set_update_module((UPDATE_OPTION)32);
    // A result for code 24 is ignored although 24 is below 32, so results have a lower limit than
    // modules.
    set_update_result((UPDATE_OPTION)24, 1);
    EXPECT_EQ(is_update((UPDATE_OPTION)40), 0);
    EXPECT_EQ(M(mon)->update_option, 9u | (1u << 16));

    EXPECT_EQ(choose_update_module(UPDATEOP_LCD), 1);
    EXPECT_EQ(is_update(UPDATEOP_LCD), 1);
    // Clears the whole word, including bit 16, which was set by hand and is never reported.
    clear_update_flag();
    EXPECT_EQ(M(mon)->update_option, 0u);

    // The state is a field of its own, so setting it does not depend on the option word that was
    // just cleared.
    set_web_update_state(UPDATE_STATE_GNSS);
    EXPECT_EQ(M(mon)->update_state, 5);
    EXPECT_EQ(get_update_state(), UPDATE_STATE_GNSS);
}

TEST(DataStreamGroups, ActiveGroupByTypeAndSwitch)
{
    static TransDSPara t;
    static DiffDSPara d;
    static RecordDSPara r;
    struct Row {
        uint8_t type;
        int trans, diff, rec; // capacity, or 0 for no group
    };
    const Row rows[] = {
        {0, 0, 0, 0},   {1, 15, 0, 0},   {2, 15, 0, 15}, {3, 20, 20, 0}, {4, 20, 20, 0},
        {5, 20, 20, 0}, {6, 8, 8, 0},    {7, 12, 0, 0},  {8, 12, 0, 0},  {9, 6, 0, 0},
        {10, 12, 12, 12}, {11, 0, 0, 0}, {255, 0, 0, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.type);
        // The value 7 shows that any nonzero switch turns the stream on, not only 1.
        for (uint8_t en : {0, 1, 7}) {
            t.Switch = {en, row.type};
            d.Switch = {en, row.type};
            r.Switch = {en, row.type};
            // No group has 99 rows, so a call that forgot to write the count would be noticed.
            uint16_t n = 99;
            pMsgCfgPara g = TransDSActiveGroup(&t, &n);
            EXPECT_EQ(n, en ? row.trans : 0);
            // The pointer and the count must agree: the group is null exactly when the count is
            // zero, either because the switch is off or because the stream has no group of that
            // type.
            EXPECT_EQ(g == nullptr, !en || !row.trans);
            g = DiffDSActiveGroup(&d, &n);
            EXPECT_EQ(n, en ? row.diff : 0);
            EXPECT_EQ(g == nullptr, !en || !row.diff);
            g = RecordDSActiveGroup(&r, &n);
            EXPECT_EQ(n, en ? row.rec : 0);
            EXPECT_EQ(g == nullptr, !en || !row.rec);
        }
    }
    // Several groups have the same capacity, such as the 20 rows of types 3, 4 and 5, so the count
    // cannot show that the right one was chosen. Here the address is compared.
    uint16_t n = 0;
    t.Switch = {1, QX_DS_TYPE};
    EXPECT_EQ(TransDSActiveGroup(&t, &n), t.QX);
    d.Switch = {1, CMR_DS_TYPE};
    EXPECT_EQ(DiffDSActiveGroup(&d, &n), d.CMR);
    r.Switch = {1, CUSTOM_DS_TYPE};
    EXPECT_EQ(RecordDSActiveGroup(&r, &n), r.Custom);
    // The count still holds the capacity of the group found just above, so the zero shows that a
    // null stream resets it too.
    EXPECT_EQ(TransDSActiveGroup(nullptr, &n), nullptr);
    EXPECT_EQ(n, 0);
}

TEST(DataStreamGroups, SystemGroupHoldsGgaAndZda)
{
    static ReceiverConfig c;
    memset(&c, 0, sizeof(c));
    // A mark in a later row shows that the call fills the first two rows and leaves this one
    // alone.
    c.SystemDSPara.System[5].MsgID = 99;
    ASSERT_EQ(GetSystemDSPara(&c), 0);
    const MsgCfgPara *s = c.SystemDSPara.System;
    EXPECT_EQ(s[0].MsgID, 218);
    EXPECT_EQ(s[0].Interval, -1);
    EXPECT_EQ(s[0].Available, 1);
    EXPECT_EQ(s[1].MsgID, 227);
    EXPECT_EQ(s[1].Interval, -1);
    EXPECT_EQ(s[1].Available, 1);
    EXPECT_EQ(s[5].MsgID, 99);
    EXPECT_EQ(GetSystemDSPara(nullptr), -1);
}
