// Identifiers of the plugin's dialog resources and their controls; shared by
// the resource script and the dialog procedures.
#pragma once

#define IDD_DETAILS_PAGE 102
#define IDD_PASSPHRASE 103
#define IDD_COMMANDS_PAGE 107
#define IDD_KEYS_PAGE 108

// Passphrase dialog.
#define IDC_PASSPHRASE 1002
#define IDC_USERID 1003
