// Resource numbers of the raw recovery page (template 151), the signature editor
// (template 155) and their bitmaps. The banner (176), the Help menu (178), Back (160),
// Help (165) and Stop (175) are the wizard's; Pause (169), Resume (170) and Save (171)
// the browser's.
#pragma once

#define IDD_RAWRECOVERYDIALOG 151
#define IDD_RAWSETTINGDLG 155

#define IDB_RAW_CANCEL 162
#define IDB_RAW_OK 167
#define IDB_RAW_PARSE 168
#define IDB_RAW_SETTING 173

// Raw recovery page.
#define IDC_RAW_SIGNATURE_PATH 1304
#define IDC_RAW_CHOOSE_FILE 1237
#define IDC_RAW_PARSE 1238
#define IDC_RAW_LOAD_DEFAULT 1255
#define IDC_RAW_SETTING 1282
#define IDC_RAW_SETTING_LABEL 1283
#define IDC_RAW_TREE 1251
#define IDC_RAW_LIST 1281
#define IDC_RAW_PROGRESS 1027
#define IDC_RAW_PAUSE 1060
#define IDC_RAW_RESUME 1250
#define IDC_RAW_STOP 1248
#define IDC_RAW_STATUS 1033
#define IDC_RAW_BACK 1229
#define IDC_RAW_SAVE 1252
#define IDC_RAW_BROWSE 1239
#define IDC_RAW_FOLDER 1240
#define IDC_RAW_GROUP 1241
#define IDC_RAW_BANNER 1242

// Signature editor.
#define IDC_SET_EXTENSION 1292
#define IDC_SET_START 1293
#define IDC_SET_END 1294
#define IDC_SET_SIZE_OFFSET 1295
#define IDC_SET_SIZE_BYTES 1296
#define IDC_SET_HEADER_SIZE 1297
#define IDC_SET_SKIP 1298
#define IDC_SET_APPROX 1299
#define IDC_SET_CATEGORY 1300
#define IDC_SET_PATH 1303
#define IDC_SET_START_OFFSET 1324
#define IDC_SET_INCLUDES_HEADER 1255
#define IDC_SET_CHOOSE 1229
#define IDC_SET_SAVE 1269
#define IDC_SET_PATH_GROUP 1301
#define IDC_SET_FIELDS_GROUP 1302
