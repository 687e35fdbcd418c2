#pragma once

// Identifiers of the window, its controls and its resources. A scoreboard's control has
// the first identifier of its family plus the scoreboard index 0..4.
constexpr int IDD_ABOUTBOX = 100;
constexpr int IDS_ABOUTBOX = 101;
constexpr int IDD_MAIN_DIALOG = 102;
constexpr int IDR_MAINFRAME = 128;
constexpr unsigned IDM_ABOUTBOX = 0x0010;
constexpr unsigned IDM_SOURCEALLOW = 0x0030;
constexpr int IDS_SOURCEALLOW = 103;

constexpr int IDC_SERVER_PORT = 1000;
constexpr int IDC_IPADDRESS1 = 1001;
constexpr int IDC_CLIENT_PORT1 = 1011;
constexpr int IDC_CLIENT_STATUS1 = 1021;
constexpr int IDC_CONNECT1 = 1031;
constexpr int IDC_START = 1041;
constexpr int IDC_SERVER_STATUS = 1042;

// The pump's timer: its number in the program, and its period.
constexpr int IDT_PUMP = 101;
constexpr int kPumpPeriodMs = 10;

// The name of the dynamic property that carries a control's identifier.
constexpr char kControlIdProperty[] = "controlId";
