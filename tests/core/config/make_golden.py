#!/usr/bin/env python3
"""Writes the golden configuration file (golden_config.txt, 324 CR LF lines)
and the C++ assignments that build the same record (golden_record.inc).

The line map below is written from the file format itself (key, kind, member
of each line, in file order), not from the program's code: it is the test's
independent oracle. Every line gets a value of its own.

Run from this directory: ./make_golden.py
"""

TEXT_FILL = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ" * 2
INTERVALS = [-128, -1, 1, 5, 10, 20, -5, -10, 0, 127]

lines = []   # file lines without CR LF
cpp = []     # C++ statements on `c`, a ReceiverConfig


def n():
    return len(lines) + 1


def text(key, member, width):
    v = ("T%d-" % n() + TEXT_FILL)[: width - 1]
    lines.append(key + v)
    cpp.append('set_text(%s, sizeof(%s), "%s");' % (member, member, v))


def u32(key, member):
    v = 4000000000 if key == "HttpPort:" else n() * 1000 + 7
    s = v - (1 << 32) if v >= (1 << 31) else v  # "%d" of the 32-bit member
    lines.append("%s%d" % (key, s))
    cpp.append("%s = %du;" % (member, v))


def u8(key, member):
    v = n() if n() < 256 else n() - 200
    lines.append("%s%d" % (key, v))
    cpp.append("%s = %d;" % (member, v))


def addr(key, member):
    v = [(n() + i) % 256 for i in range(4)]
    lines.append(key + ".".join(str(x) for x in v))
    cpp.extend("%s[%d] = %d;" % (member, i, x) for i, x in enumerate(v))


def mac(key, member):
    v = [(0xA0 + i * 0x0B + n()) & 0xFF for i in range(6)]
    lines.append(key + ":".join("%02x" % x for x in v))
    cpp.extend("%s[%d] = 0x%02x;" % (member, i, x) for i, x in enumerate(v))


def real(key, member, is_float):
    v = n() + (0.25 if is_float else 0.125)
    if key == "StationPos-LG:":
        v = -v
    lines.append("%s%.6f" % (key, v))
    cpp.append("%s = %r;" % (member, v))


def char(key, member, ch):
    lines.append(key + ch)
    cpp.append("%s = '%s';" % (member, ch))


def switch(prefix, member):
    en, ty = n() % 3, (n() + 1) % 11
    lines.append("%s-DS-EN:%d" % (prefix, en))
    lines.append("%s-DS-TYPE:%d" % (prefix, ty))
    cpp.append("%s.Enable = %d; %s.Type = %d;" % (member, en, member, ty))


def group(base, member, cap):
    first = n()
    k = {0: cap, 1: 0}.get(first % 5, first % (cap + 1))
    ids = [1000 + first * 3 + r for r in range(k)]
    ivs = [INTERVALS[(first + r) % 10] for r in range(k)]
    avs = [(first + r) % 2 for r in range(k)]
    lines.append(base + ":" + "".join(",%d" % x for x in ids) + ",")
    lines.append(base + "-T:" + "".join(",%d" % x for x in ivs) + ",")
    lines.append(base + "-E:" + "".join(",%d" % x for x in avs) + ",")
    for r in range(k):
        cpp.append("%s[%d].MsgID = %d; %s[%d].Interval = %d; %s[%d].Available = %d;"
                   % (member, r, ids[r], member, r, ivs[r], member, r, avs[r]))


TRANS = [("NMEA", "NMEA", 15), ("EPH", "EPH", 15), ("R23", "RTCM23", 20), ("R30", "RTCM30", 20),
         ("R32", "RTCM32", 20), ("CMR", "CMR", 8), ("BINEX", "Binex", 12), ("QX", "QX", 12),
         ("WEATHER", "Weather", 6), ("CUSTOM", "Custom", 12)]
DIFF = [("R23", "RTCM23", 20), ("R30", "RTCM30", 20), ("R32", "RTCM32", 20), ("CMR", "CMR", 8),
        ("CUSTOM", "Custom", 12)]

text("SerialNumber:", "c.SerialNum", 15)
text("HWVersion:", "c.HWVersion", 9)
lines.append("SWVersion:V1.1.8.12")
cpp.append('set_text(c.SWVersion, sizeof(c.SWVersion), "V1.1.8");')
text("SWDate:", "c.SWDate", 11)
text("DeviceName:", "c.DeviceName", 32)
mac("MAC:", "c.MAC")
addr("IP:", "c.IP")
addr("NetMask:", "c.NetMask")
addr("Gateway:", "c.Gateway")
u32("HttpPort:", "c.HttpPort")
u32("FtpPort:", "c.FtpPort")
addr("DNS1:", "c.DNS1")
addr("DNS2:", "c.DNS2")
u8("AutoGetIP:", "c.AutoGetIP")
lines.append("Reserved line fifteen, carried through")
lines.append("RESERVED-16")
u32("WorkSpeed:", "c.WorkSpeed")
for k, m in [("WorkMode:", "WorkMode"), ("DataLink:", "DataLink"), ("PPS:", "PPS"), ("Event:", "Event")]:
    u8(k, "c." + m)
u32("MaskAngle:", "c.MaskAngle")
for k, m in [("MoothFun:", "MoothFun"), ("GPSEnable:", "GPSEnable"), ("BDEnable:", "BDEnable"),
             ("GLOEnable:", "GLOEnable"), ("GALEnable:", "GALEnable")]:
    u8(k, "c." + m)
text("StationID:", "c.StationID", 16)
real("StationPos-LG:", "c.StationPos.Longitude", False)
char("StationPos-LGD:", "c.StationPos.LonDirection", "W")
real("StationPos-LT:", "c.StationPos.Latitude", False)
char("StationPos-LTD:", "c.StationPos.LatDirection", "S")
real("StationPos-ET:", "c.StationPos.Elevation", False)
text("Antenna-RinexName:", "c.Antenna.RinexName", 10)
real("Antenna-High:", "c.Antenna.High", True)
u8("Antenna-MeasurementType:", "c.Antenna.MeasurementType")
text("Antenna-Type:", "c.Antenna.CurAntType", 21)
text("RinexHeader-ObserverName:", "c.RinexHeader.ObserverName", 20)
text("RinexHeader-AgencyName:", "c.RinexHeader.AgencyName", 40)
for u in (1, 2):
    m = "c.COM[%d]" % (u - 1)
    u32("COM%d-Baudrate:" % u, m + ".Baudrate")
    u8("COM%d-Verify:" % u, m + ".Verify")
    switch("COM%d" % u, m + ".COMDSPara.Switch")
    for g, gm, cap in TRANS:
        group("COM%d-DS-%s" % (u, g), m + ".COMDSPara." + gm, cap)
for u in (1, 2):
    m = "c.TCP[%d]" % (u - 1)
    u32("TCP%d-WorkMode:" % u, m + ".WorkMode")
    u32("TCP%d-LocalPort:" % u, m + ".LocalPort")
    addr("TCP%d-ServerIP:" % u, m + ".ServerIP")
    u32("TCP%d-ServerPort:" % u, m + ".ServerPort")
    switch("TCP%d" % u, m + ".TCPDSPara.Switch")
    for g, gm, cap in TRANS:
        group("TCP%d-DS-%s" % (u, g), m + ".TCPDSPara." + gm, cap)
m = "c.NtripClientUsr"
u8("NRPC-EN:", m + ".ClientEnable")
addr("NRPC-SIP:", m + ".ServerIP")
u32("NRPC-SP:", m + ".ServerPort")
text("NRPC-UN:", m + ".UserName", 33)
text("NRPC-UP:", m + ".UserPwd", 33)
text("NRPC-MP:", m + ".MountPoint", 33)
m = "c.NtripServerUsr"
u8("NRPS-VS:", m + ".Version")
addr("NRPS-CIP:", m + ".CasterIP")
u32("NRPS-CP:", m + ".CasterPort")
text("NRPS-UN:", m + ".UserName", 33)
text("NRPS-UP:", m + ".UserPwd", 33)
text("NRPS-MP:", m + ".MountPoint", 33)
switch("NRPS", m + ".ServerDSPara.Switch")
for g, gm, cap in DIFF:
    group("NRPS-DS-" + g, m + ".ServerDSPara." + gm, cap)
for u in (1, 2):
    m = "c.RecConf[%d]" % (u - 1)
    text("REC%d-RecFolderName:" % u, m + ".RecFolderName", 17)
    u8("REC%d-FileType:" % u, m + ".FileType")
    u8("REC%d-RecMode:" % u, m + ".RecMode")
    real("REC%d-RecInterval:" % u, m + ".RecInterval", True)
    u32("REC%d-RecMaxSpace:" % u, m + ".RecMaxSpace")
    real("REC%d-RecFreeSpace:" % u, m + ".RecFreeSpace", True)
    u8("REC%d-RecCircular:" % u, m + ".RecCircular")
    switch("REC%d" % u, m + ".RecDSPara.Switch")
    group("REC%d-DS-EPH" % u, m + ".RecDSPara.EPH", 15)
    group("REC%d-DS-CUSTOM" % u, m + ".RecDSPara.Custom", 12)
for u in (1, 2):
    m = "c.FtpPush[%d]" % (u - 1)
    u8("FtpPush%d-Enable:" % u, m + ".Enable")
    addr("FtpPush%d-ServerIP:" % u, m + ".ServerIP")
    u32("FtpPush%d-ServerPort:" % u, m + ".ServerPort")
    text("FtpPush%d-UsrName:" % u, m + ".UsrName", 33)
    text("FtpPush%d-Password:" % u, m + ".Password", 33)
    text("FtpPush%d-RemotePath:" % u, m + ".RemotePath", 65)
    text("FtpPush%d-LocalPath:" % u, m + ".LocalPath", 65)
    u8("FtpPush%d-RecID:" % u, m + ".RecID")
    u8("FtpPush%d-RecDevice:" % u, m + ".RecDevice")
m = "c.MailAlarm"
u8("MailService-Enable:", m + ".Enable")
text("MailService-MailServer:", m + ".MailServer", 65)
u32("MailService-ServerPort:", m + ".ServerPort")
text("MailService-MailFrom:", m + ".MailFrom", 65)
text("MailService-MailPwd:", m + ".MailPwd", 33)
text("MailService-Mail2Usr1:", m + ".Mail2Usr1", 65)
text("MailService-Mail2Usr2:", m + ".Mail2Usr2", 65)
text("MailService-Mail2Usr3:", m + ".Mail2Usr3", 65)
u32("MailService-MailContent:", m + ".MailContent")
m = "c.DataCall_C"
u8("DataCall-E:", m + ".enable")
text("DataCall-APN:", m + ".apn", 17)
text("DataCall-UNAME:", m + ".uname", 17)
text("DataCall-UPWD:", m + ".upwd", 17)
u8("Uart2-Channel-Select:", "c.Uart2.Channel_Select")
u8("Radio_Enable:", "c.Uart2.Radio_Enable")
u8("GNSS_Enable:", "c.Uart2.GNSS_Enable")
m = "c.Wlan"
u8("Wlan-E:", m + ".sw")
u8("Wlan-Mode:", m + ".mode")
text("Wlan-AP-SSID:", m + ".ap_ssid", 33)
text("Wlan-AP-PWD:", m + ".ap_pwd", 33)
text("Wlan-STA-SSID:", m + ".sta_ssid", 33)
u8("Wlan-KeyType:", m + ".key_type")
text("Wlan-STA-PWD:", m + ".sta_pwd", 33)
addr("Wlan-AP-IP:", m + ".ip")
m = "c.RadioInfo"
u8("Radio-E:", m + ".sw")
text("Radio-Frequency:", m + ".frequency_buf", 8)
u8("Radio-Workmode:", m + ".Workmode")
u8("Radio-Protocol:", m + ".Protocol")
u8("Radio-Power:", m + ".RadioPower")
switch("Radio", m + ".RadioDSPara.Switch")
for g, gm, cap in DIFF:
    group("Radio-DS-" + g, m + ".RadioDSPara." + gm, cap)
u8("BT-SW:", "c.BT_INFO.BT_sw")
text("BT-NAME:", "c.BT_INFO.name", 16)
text("BT-MAC:", "c.BT_INFO.mac", 21)
u32("InsRTKSW:", "c.InsRTK.InsRTK_sw")
u32("InsRTKRod:", "c.InsRTK.InsRTKCenterRod")
for k, m in [("Update:", "Update_Enable"), ("Relay_mode:", "Relay_Enable"),
             ("RTKdeadreckon:", "RTKdeadreckon"), ("Typec_usb_com:", "Typec_usb_com"),
             ("Board_PPP_stat:", "BoardPPP.Board_PPP_stat"),
             ("Board_PPP_coord_sys:", "BoardPPP.Board_PPP_coord_sys"),
             ("Board_PPP_source:", "BoardPPP.Board_PPP_source")]:
    u8(k, "c." + m)
u32("Board_PPP_to_rtk_time:", "c.BoardPPP.Board_PPP_to_rtk_time")
for k, m in [("Board_SBAS_Enable:", "BoardSBAS.Board_SBAS_Enable"),
             ("Board_SBAS_Mode:", "BoardSBAS.Board_SBAS_Mode"), ("RadioType:", "RadioType"),
             ("RadioRelayFeature:", "RadioRelayFeature"), ("RadioRelayStatus:", "RadioRelayStatus"),
             ("CorsRetransmission:", "CorsRetransmission"), ("GnssModuleType:", "GnssModuleType"),
             ("RadioModulationScheme:", "RadioModulationScheme"), ("RtkFixMode:", "RtkFixMode")]:
    u8(k, "c." + m)

assert len(lines) == 324, len(lines)
assert lines[307] == "Update:108" and lines[211].startswith("REC1-RecInterval:")
with open("golden_config.txt", "w", newline="") as f:
    f.write("".join(l + "\r\n" for l in lines))
with open("golden_record.inc", "w") as f:
    f.write("// Generated by make_golden.py: the record that golden_config.txt holds.\n")
    f.write("".join(s + "\n" for s in cpp))
