// Which settings hold credentials, and how they are shown. A value whose name
// ends, ignoring case, in "token", "password", "SeedFile", or "SeedFile"
// without its "File" (an nkey, as in "cabDirectory.nkeySeedFile") is a
// credential: the configuration report and `kivctl config` show it as
// "********" and nothing logs it. So is the user information of a URL
// inside any value or log line ("nats://user:secret@host" is shown as
// "nats://user:********@host", "nats://token@host" as "nats://********@host").
#pragma once

#include "common/CStdStr.h"

namespace SettingsSecrets {

// What a credential is shown as.
extern const char* const kMask;

// True when the value named `name` holds a credential.
bool IsSecretName(const CStdStr& name);

// `value`, or kMask when `name` names a credential; credentials inside URLs masked.
CStdStr Shown(const CStdStr& name, const CStdStr& value);

// `text` with the secret of every URL's user information masked.
CStdStr MaskUrlCredentials(const CStdStr& text);

}  // namespace SettingsSecrets
