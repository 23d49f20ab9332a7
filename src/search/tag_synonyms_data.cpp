/*
 * Holds the synonym table as constant UTF-8 literals and hands it out as a read-only view. The
 * table does no lookup itself: tagSynonyms() splits each word string at its blanks, and the search
 * indexes are derived from the result. Those indexes look across rows, so a word's effect depends
 * on the whole table and not just on the row it stands in. The words from "chrome" to "safari"
 * show this: "browser" is repeated in each of these rows, so it neither widens a search nor names
 * a tag, yet synonymsOfTag() still lists it for each of them.
 */
#include "search/tag_synonyms_data.h"

#include <iterator>

// The words people use for each tag, one row per tag in the table's order. The first
// word stands best for the tag (its lead synonym); longer lists end with common
// misspellings. Words are lower-case and unique within their row.

namespace vemba::synonyms {

namespace {

// clang-format off
const TagSynonymRow kRows[] = {
    {"number", "numeric digits num figure integer decimal count quantity nunber nubmer"},
    {"url", "link website hyperlink web uri href webpage permalink weblink shortlink www wesbite hyperlnk"},
    {"email", "address contact mail e-mail inbox sender recipient gmail outlook cc bcc emial emai e-mial"},
    {"phone", "telephone mobile cell contact tel cellphone landline callback dial phne fone phon"},
    {"ip", "ipaddress ipv4 ipv6 network host subnet gateway server localhost ipadress"},
    {"color", "colour hex rgb hue shade palette swatch rgba hsl hexcode colorcode collor"},
    {"uuid", "guid identifier uid id uuidv4 uiid"},
    {"date", "day calendar timestamp datetime birthday deadline iso8601 dte"},
    {"time", "clock hour timestamp am pm timeofday tiem"},
    {"duration", "length elapsed period span interval runtime hours minutes"},
    {"version", "release semver build revision ver changelog verison"},
    {"path", "filepath directory folder file dir filename pathname fodler direcotry"},
    {"mac", "macaddress hardware ethernet nic wifi physical macadress"},
    {"hash", "checksum digest sha sha256 md5 sha1 fingerprint hashcode hex chksum"},
    {"geo", "coordinates location latitude longitude gps coords lat long lng waypoint geolocation geotag cordinates coordinats lattitude"},
    {"card", "creditcard debitcard payment visa mastercard amex cardnumber pan cc"},
    {"jwt", "token credential auth bearer jsonwebtoken accesstoken idtoken refreshtoken oauth jtw jwr"},
    {"secret", "password credential key token apikey passwd pwd pw creds api-key passphrase keypair privatekey sshkey accesskey secretkey clientsecret auth passowrd crednetial pasword"},
    {"ssn", "socialsecurity social taxid sin nationalid tin snn"},
    {"json", "object payload data api response config jsonl jason"},
    {"markdown", "md readme formatting mdown commonmark makrdown"},
    {"code", "snippet source programming script function syntax sourcecode program dev coding cod"},
    {"todo", "task checklist checkbox to-do tasks reminder list todos"},
    {"sql", "query database db select mysql postgres sqlite statement sequel"},
    {"xml", "markup feed rss soap svg xsd xlm"},
    {"html", "markup webpage dom element htm template web hmtl"},
    {"error", "exception stacktrace traceback crash bug failure panic eror erorr"},
    {"command", "shell terminal cli bash cmd prompt console script commandline zsh powershell comand"},
    {"tracking", "shipment parcel package delivery courier fedex ups usps dhl shipping traking"},
    {"otp", "code verification twofactor onetime 2fa mfa totp passcode securitycode authcode pincode pin verificationcode onetimepassword opt"},
    {"receipt", "invoice bill total purchase payment order transaction recipt reciept"},
    {"address", "street postal mailing home residence shipping contact addres adress"},
    {"graph", "flowchart mermaid graphviz dot sequence uml erd gantt graphql"},
    {"currency", "money price cost amount dollar euro pound cash payment usd curency"},
    {"percent", "percentage ratio rate pct proportion percnt"},
    {"measurement", "unit size dimension weight distance length height width metric measure mesurement"},
    {"handle", "username mention social at account user profile twitter handel"},
    {"hashtag", "tag topic trending trend keyword hastag"},
    {"doi", "paper citation reference publication journal article research dio"},
    {"arxiv", "preprint research scientific physics axriv"},
    {"orcid", "researcher author scholar academic orchid"},
    {"iban", "bank account bankaccount international transfer wire sepa accountnumber iabn"},
    {"location", "geo coordinates place gps map"},
    {"table", "tabular grid rows columns spreadsheet sheet tabel"},
    {"isbn", "book publisher barcode ibsn isnb"},
    {"book", "novel reading author publication title literature ebook"},
    {"vin", "chassis vehiclenumber carid vinnumber registration vni"},
    {"vehicle", "car auto automobile truck motor registration plate vehical"},
    {"postcode", "zipcode zip postal postalcode poscode"},
    {"swift", "bic swiftcode wire international swfit"},
    {"commit", "git sha revision changeset push merge rebase comit"},
    {"port", "portnumber socket tcp udp localhost server endpoint listen"},
    {"base64", "encoded encoding b64 binary blob dataurl base-64"},
    {"hexdump", "hex bytes binary memory dump xxd offset"},
    {"env", "environment variable envvar dotenv config settings export enviroment"},
    {"math", "equation formula latex calculus algebra tex expression maths mathematics"},
    {"ticket", "issue jira bug story"},
    {"issue", "ticket bug problem"},
    {"csv", "table comma delimited spreadsheet export dataset rows cvs"},
    {"routing", "aba routingnumber transit rtn ach bankrouting routng"},
    {"coupon", "promo discount voucher deal promocode offer giftcard sale cupon"},
    {"wallet", "crypto bitcoin ethereum btc eth metamask walet"},
    {"crypto", "cryptocurrency bitcoin ethereum blockchain coin token defi web3 nft crpyto"},
    {"diff", "patch changes delta compare comparison changeset dif"},
    {"paper", "research article study publication journal academic thesis whitepaper document papper"},
    {"bank", "banking account finance financial transfer deposit withdrawal payment bnak"},
    {"photo", "picture image pic snapshot photograph selfie jpeg jpg png img gif animation wallpaper avatar icon phto phoot"},
    {"screenshot", "screen capture screencap screengrab snip printscreen image picture screnshot"},
    {"qrcode", "qr barcode qr-code quickresponse qrcod"},
    {"chart", "plot bar pie visualization dataviz histogram flowchart figure"},
    {"diagram", "flowchart uml schematic drawing sketch architecture wireframe digram"},
    {"chrome", "browser web"},
    {"edge", "browser web"},
    {"firefox", "browser web"},
    {"brave", "browser web"},
    {"opera", "browser web"},
    {"vivaldi", "browser web"},
    {"arc", "browser web"},
    {"safari", "browser web"},
    {"vscode", "editor ide"},
    {"visualstudio", "editor ide"},
    {"intellij", "editor ide"},
    {"pycharm", "editor ide"},
    {"webstorm", "editor ide"},
    {"androidstudio", "editor ide"},
    {"terminal", "shell console commandline"},
    {"slack", "chat messaging"},
    {"discord", "chat messaging"},
    {"teams", "chat meeting"},
    {"telegram", "chat messaging"},
    {"whatsapp", "chat messaging"},
    {"word", "document"},
    {"excel", "spreadsheet"},
    {"powerpoint", "presentation slides deck"},
    {"outlook", "mail"},
    {"notion", "notes"},
    {"obsidian", "notes"},
    {"mail", "email message correspondence inbox"},
    {"chat", "conversation message dm messenger im thread reply text convo"},
    {"note", "memo notes jot reminder thought idea journal scratch"},
    {"log", "logs logfile output trace debug console syslog events logging"},
    {"people", "person contact face faces portrait group friends family team"},
    {"meme", "funny joke humor lol gif reaction viral image comic"},
    {"scan", "scanned document ocr pdf copy scanner image scna"},
};
// clang-format on

} // namespace

// Adding a word here can change other rows. Today "link" stands only under url, so it widens to
// "url" and names that tag; put in a second row, it would lose both, and "links" would name
// nothing either. "website" would still widen to "link" and "url", because a lead is not checked
// for ambiguity when it is used as a target. Changing a row's first word changes what its other
// unambiguous words widen to. Keep one row per tag: with two, synonymsOfTag() would return only
// the later row's words.
std::span<const TagSynonymRow> tagSynonymRows()
{
    // The span copies nothing: it points at the array, which has static storage, so a caller may
    // keep it and the strings for the whole run. The length comes from the array itself, so a new
    // row needs no count updated. Each string must stay null-terminated, since the reader passes
    // bare pointers to QString::fromUtf8, and its words must be parted by exactly one blank,
    // because split() keeps empty parts: "a  b" with two blanks would give three words, the middle
    // one empty.
    return {kRows, std::size(kRows)};
}

} // namespace vemba::synonyms
