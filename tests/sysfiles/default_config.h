// CONFIG.DAT as the program writes it with every setting at its default.
#pragma once

inline const char* const DEFAULT_CONFIG_DAT =
    "PORTADDR     100\r\n"
    "WINADDR      d000\r\n"
    "HOTSHF1      03\r\n"
    "HOTSHF2      01\r\n"
    "ATTRSTD      07\r\n"
    "ATTRHI       0f\r\n"
    "ATTRREV      70\r\n"
    "SCANNER      00\r\n"
    "GFXADAP      00\r\n"
    "SCANADDR     100\r\n"
    "MODNUM       0a\r\n";
