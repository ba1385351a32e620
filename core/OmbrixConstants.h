/*
 * Named protocol texts: endpoint paths (each starting with "/"), record names, settings keys and
 * the reply values read under those keys. Each is a C++17 inline const string, so every
 * translation unit shares one object per name and none can change it. The values are text, so a
 * reply field is matched against them as a string, not as a number.
 */
#pragma once

#include <string>

// What the client and the server's HTTP API agree on, and the keys under which login data, proxy
// data and server policy travel in the settings map. Use the names; never repeat the texts.
namespace Ombrix {

inline const std::string OMBRIX_REQUEST_DEVICE_ACCESS_COMMAND = "/core/requestdeviceaccess";
inline const std::string OMBRIX_LOGINGUEST_COMMAND = "/core/loginguest";
inline const std::string OMBRIX_2FALOGIN_COMMAND = "/core/2falogin";
inline const std::string OMBRIX_GETAUTHENTICATIONINFO_COMMAND = "/core/getauthenticationinfo";
inline const std::string OMBRIX_AUTHENTICATEPROFILE_COMMAND = "/core/authenticateprofile";
// Already carries its own query, so any further parameter added to this path must be joined with
// "&", not a second "?".
inline const std::string OMBRIX_GETSYSTEMSTATUS_COMMAND = "/core/getsystemstatus?nousage=0";
inline const std::string OMBRIX_GETPLUGINLAUNCHLIST_COMMAND = "/core/getpluginlaunchlist";
inline const std::string OMBRIX_GETFILELIST_COMMAND = "/core/getfilelist";
inline const std::string OMBRIX_FILEINFO_COMMAND = "/core/fileinfo";
inline const std::string OMBRIX_DOWNLOADFILE_COMMAND = "/core/downloadfile";
// Ends inside the query, at "appname=", so the text becomes a usable path only once a value is
// appended directly after it.
inline const std::string OMBRIX_UPLOADFILE_COMMAND = "/upload?appname=";
inline const std::string OMBRIX_DELETE_COMMAND = "/app/explorer/deletefile";
inline const std::string OMBRIX_COPYFILE_COMMAND = "/app/explorer/copyfile";
inline const std::string OMBRIX_RENAME_FILE_COMMAND = "/app/explorer/renamefile";
inline const std::string OMBRIX_RENAME_COMMAND = "/app/explorer/renameormove";
inline const std::string OMBRIX_CREATEFOLDER_COMMAND = "/app/explorer/createfolder";
inline const std::string OMBRIX_PATHEXISTS_COMMAND = "/app/explorer/fileexists";
inline const std::string OMBRIX_GET_RMC_COMMANDS = "/core/getrmccommands";
inline const std::string OMBRIX_ACK_RMC_COMMANDS = "/core/ackrmccommands";
inline const std::string OMBRIX_QUICKSHARE = "/app/plimtor/quickshare";
inline const std::string OMBRIX_GETACCESSDETAILSFORPATH_COMMAND = "/core/getaccessdetailsforpath";
inline const std::string OMBRIX_LOCK_FILE_COMMAND = "/core/lock";
inline const std::string OMBRIX_UNLOCK_FILE_COMMAND = "/core/unlock";
inline const std::string OMBRIX_GETALLFAVORITELISTS_COMMAND = "/core/getallfavoritelists";
inline const std::string OMBRIX_GETFAVORITESINLIST_COMMAND = "/core/getfavoritesinlist";
inline const std::string COMMAND_RECORD = "command";
inline const std::string ENTRY_RECORD = "entry";
inline const std::string STATUS_RECORD = "status";
inline const std::string PLUGIN_RECORD = "plugin";
inline const std::string AUTHENTICATIONINFO_RECORD = "info";
inline const std::string RMC_COMMAND_RECORD = "rmc_command";
inline const std::string QUICKSHARE_RECORD = "share";
inline const std::string SYNC_RECORD = "record";
inline const std::string PERMISSION_RECORD = "permission";
inline const std::string FAVORITELIST_RECORD = "favoritelist";
// Holds the same text as ENTRY_RECORD, so a record found under one name is also found under the
// other; this text cannot tell the two apart.
inline const std::string FAVORITEENTRY_RECORD = "entry";
inline const std::string URL_KEY = "url";
inline const std::string PROFILE_KEY = "profile";
inline const std::string PASSWORD_KEY = "password";
inline const std::string DEV_AUTH_CODE_KEY = "devauthcode";
inline const std::string SHA1_PASSWORD_KEY = "sha1password";
inline const std::string REMOTEANS_KEY = "remoteans";
inline const std::string LOGINMODE_KEY = "loginmode";
inline const std::string RESULT_KEY = "result";
inline const std::string MESSAGE_KEY = "message";
inline const std::string HTTP_PROXY_HOST = "httpproxyhost";
inline const std::string HTTP_PROXY_PORT = "httpproxyport";
inline const std::string HTTP_PROXY_USER = "httpproxyuser";
inline const std::string HTTP_PROXY_PASSWORD = "httpproxypassword";
// These keys are upper case while the rest are lower case; keys match byte for byte, so the
// capitals are part of the key.
inline const std::string RMC_CLIENT_ID = "RMC_CLIENT_ID";
inline const std::string RMC_CLIENT_DISP_NAME = "RMC_CLIENT_DISP_NAME";
inline const std::string RMC_CLIENT_APP_VERSION = "RMC_CLIENT_APP_VERSION";
inline const std::string RMC_CLIENT_OS_TYPE = "RMC_CLIENT_OS_TYPE";
inline const std::string RMC_CLIENT_OS_VERSION = "RMC_CLIENT_OS_VERSION";
inline const std::string RMC_COMMAND_RID_KEY = "rid";
inline const std::string RMC_COMMAND_ID_KEY = "remote_command_id";
inline const std::string RMC_LEVEL_KEY = "rmclevel";
// Digit strings used as keys: they are looked up as text, so "10000" is unrelated to the number
// 10000.
inline const std::string RMC_DISPLAY_MESSAGE_KEY = "10000";
inline const std::string RMC_WIPE_AND_ABORT_LOGIN_KEY = "10001";
inline const std::string RMC_LOGIN_BLOCKED_KEY = "10002";
inline const std::string RMC_MOBILE_HIDEOPENWITH_KEY = "10008";
inline const std::string DISABLE_MYFILES_KEY = "disablemyfiles";
inline const std::string NETWORKFOLDER_NAME_KEY = "networkfoldername";
inline const std::string UPLOAD_RESTRICTIONS = "uploadrestrictions";
inline const std::string DISABLEDOTDOT = "disabledotdot";
// Several values share a text ("1" here and in DEVAUTH_USER_APPROVAL_REQ_VALUE; "2" in
// REMOTE_LOGIN_REQ_VALUE and DEVAUTH_ADMIN_APPROVAL_REQ_VALUE), so a value's meaning depends on
// the key it was read under.
inline const std::string SUCCESS_VALUE = "1";
inline const std::string REMOTE_LOGIN_REQ_VALUE = "2";
inline const std::string TWO_FA_LOGIN_REQ_VALUE = "3";
inline const std::string DEV_AUTH_SESSION_TIMEOUT_VALUE = "10";
inline const std::string DEV_AUTH_INVALID_VALUE = "0";
inline const std::string DEVAUTH_USER_APPROVAL_REQ_VALUE = "1";
inline const std::string DEVAUTH_ADMIN_APPROVAL_REQ_VALUE = "2";
// The "\\" escape is one backslash, so this text holds 20 characters of one byte each.
inline const std::string URL_SPECIAL_CHARS = "#:?/\\$@!^&*()-;'><=+";

namespace Defs::HTTP {
// Copied from the text above at start-up; its source is defined earlier in this same header and is
// therefore initialised first, which holds only while this definition stays below it.
inline const std::string URL_SPECIAL_CHARS = Ombrix::URL_SPECIAL_CHARS;
}

} // namespace Ombrix
