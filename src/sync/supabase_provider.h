#pragma once

namespace vemba {

// The browser sign-in providers, in this order; shared by the account client and the
// sign-in buttons of the widget kit.
enum class SupabaseProvider { google, github, apple };

} // namespace vemba
