// The web client's entry. The same page is the phone remote and, on the
// PC's own listener, the settings page: its "veltrano-role" meta tag says
// which of the two entries runs. Phones only ever load app/; the settings
// tree (settings/) is served on the PC's own listener alone.
// No framework, no build step, and no request to any host but the PC.
const role = document.querySelector('meta[name="veltrano-role"]');
if (role && role.content === "admin") import("./settings/settings.js");
else import("./app/phone.js");
