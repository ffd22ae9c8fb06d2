#!/usr/bin/env python3
"""Writes the sample upgrade folders from which the demo and the tests build archives.

Every byte here is made up for the examples: the "firmware" files are generated text and data, and the
BIOS image is a synthetic Intel-hex file that carries the start-up template the upgrade personalises.
Run it again after changing it; its output is committed.
"""
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    mode = "wb" if isinstance(data, bytes) else "w"
    with open(path, mode, **({} if isinstance(data, bytes) else {"newline": ""})) as f:
        f.write(data)


def hex_record(rtype, addr, data):
    body = bytes([len(data), (addr >> 8) & 0xFF, addr & 0xFF, rtype]) + data
    csum = (-sum(body)) & 0xFF
    return ":" + body.hex().upper() + "%02X" % csum + "\n"


def bios_image(seed, version):
    """One segment of code-like bytes with the start-up template inside, then the end record."""
    rnd = random.Random(seed)
    template = ("[IP]\r\nADDRESS=$$$.$$$.$$$.$$$\r\nNETMASK=$$$.$$$.$$$.$$$\r\n"
                "GATEWAY=$$$.$$$.$$$.$$$\r\nDHCP=$\r\nTCPIPMEM=$$$\r\n").encode()
    banner = ("@CHIP-RTOS demo image " + version + "\0").encode()
    data = bytes(rnd.randrange(256) for _ in range(512)) + banner + template + bytes(rnd.randrange(256) for _ in range(96))
    out = hex_record(2, 0, bytes([0xE0, 0x00]))  # segment 0xE000
    for off in range(0, len(data), 16):
        out += hex_record(0, off, data[off:off + 16])
    return out + ":00000001FF\n"


def app_files(root, seed, count, size):
    rnd = random.Random(seed)
    for i in range(count):
        sub = "web" if i % 3 == 0 else ("data/tables" if i % 3 == 1 else "")
        name = os.path.join(root, sub, "file%02d.%s" % (i, "htm" if sub == "web" else "bin"))
        write(name, bytes(rnd.randrange(256) for _ in range(size + i * 37)))


def folder(name, adapter, model, devices, version, bios_version, seed):
    base = os.path.join(HERE, adapter, name)
    write(os.path.join(base, "upgrade.ini"), f"""[Upgrade]
adapter={adapter}
version={version}
version_ex=Demo firmware {version} for {adapter.upper()}
model={model}
devices={devices}
dravist_min_required=1,4,0,0

; The upgrade script. A line is "key = value"; ";" starts a comment.
[Script]
adapter = {adapter}
command = logmsg Upgrading a {adapter.upper()} adapter with demo firmware {version}
command = open udp
command = open ftp
; Fetch chip.ini and the checksum file, log in to the shell; label 90 when telnet is off.
command = prepare 1 90
; Log in with the adapter's own telnet login (taken from its chip.ini by the step above).
telnet = command $login\\n
telnet = response Password
telnet = command {{$passwd\\n}}
telnet = response >
; Get the console to the shell (three ESC tries, then "ver", then the focus key); label 90 when not.
command = prepare 2 3 90 ver >
telnet = timeout 10
telnet = command ver\\n
telnet = response Build|Bootstrap
; The application part: skipped (label 20) when the adapter's checksum equals the archive's.
command = prepare 4 20 app
command = mkdir a:\\app
command = upgrade files crc.ini
dir_contens = app > a:\\app\\
command = label 20
; A new chip.ini from the template in "config", with the adapter's network settings and the
; connected device's defaults from defaults.ini.
command = upgrade files chip.ini
dir_contens = config > a:\\
command = close telnet
command = close ftp
command = label 90
; The BIOS: loaded personalised when the adapter's RTOS is not the archive's (or when forced).
command = upgrade bios bios.hex modified 2 check_bios_to:{bios_version}
command = close udp
command = wait 2 ping
command = logmsg Upgrade of the {adapter.upper()} adapter finished
""")
    write(os.path.join(base, "defaults.ini"), """[DEV1_SERIAL]
TYPE=RS485
BAUDRATE=19200
POOLING=100
BADPACKETS=3
TIMEOUT=500

[DEV1_DEV]
PROT=MODBUS
ADDR=1
TYPE=METER
DESCR=Demo energy meter

[Dev2_Serial]
TYPE=RS232
BAUDRATE=
POOLING=250

[DEV2_DEV]
PROT=M-BUS
ADDR=5
DESCR=Demo heat meter
""".replace("\n", "\r\n"))
    write(os.path.join(base, "config", "chip.ini"), """[IP]
ADDRESS=192.0.2.1
NETMASK=255.255.255.0
GATEWAY=0.0.0.0
DHCP=0
DNSIP=192.0.2.53
TCPIPMEM=60

[TELNET]
ENABLE=1
USER0=qxj
PASSWORD0=qxj

[STDIO]
FOCUS=SHELL
FOCUSKEY=0

[SERIAL]
TYPE=RS232
BAUDRATE=9600

[DEVICE01]
ACTIVE=0
""".replace("\n", "\r\n"))
    write(os.path.join(base, "config", "readme.txt"), "Configuration part of the demo archive.\r\n")
    app_files(os.path.join(base, "app"), seed, 12, 700)
    write(os.path.join(base, "bios.hex"), bios_image(seed, bios_version))


def kx12_folder(name, version, seed):
    """The KX12 has no FTP and no BIOS step: its parts go over its UDP file protocol."""
    base = os.path.join(HERE, "kx12", name)
    write(os.path.join(base, "upgrade.ini"), f"""[Upgrade]
adapter=kx12
version={version}
version_ex=Demo firmware {version} for KX12
model=S

; The upgrade script. A line is "key = value"; ";" starts a comment.
[Script]
adapter = kx12
command = logmsg Upgrading a KX12 adapter with demo firmware {version}
; The shell answers at once or to ESC (label 10); else "reset" restarts it, eight seconds long.
command = prepare reset\\n 3 10 >
command = label 10
command = open telnet
telnet = command ver\\n
telnet = response KX12
command = close telnet
; The files: each is queried, and sent in blocks when the adapter wants it. "DISC:" in the
; upgrade parameters names another drive.
command = open udp
dir_contens = web > C:\\web\\
dir_contens = app > C:\\
command = close udp
command = logmsg Upgrade of the KX12 adapter finished
""")
    rnd = random.Random(seed)
    page = "<html><head><title>KX12</title></head><body>\r\n"
    while len(page) < 2480:
        page += "<p>Demo page line %04d</p>\r\n" % rnd.randrange(10000)
    write(os.path.join(base, "web", "index.htm"), (page[:2480] + "</body></html>\r\n")[:2500])
    write(os.path.join(base, "app", "kx12app.bin"), bytes(rnd.randrange(256) for _ in range(1200)))
    write(os.path.join(base, "app", "events.log"), b"")


def main():
    folder("kx16_s", "kx16", "S", "DEV1,DEV2", "2.10", "1.10", 16)
    folder("kx160_s", "kx160", "S", "DEV1,DEV2", "3.05", "1.20", 160)
    kx12_folder("kx12_s", "1.40", 12)
    return 0


if __name__ == "__main__":
    sys.exit(main())
