// The page of the desktop program: its own title bar and a status area.
import { createTitleBar } from "./titlebar.js";
import { createStatusArea } from "./status.js";

const APP_VERSION = "__APP_VERSION__";

const root = document.getElementById("root");
const intro = document.createElement("section");
intro.className = "intro";
const heading = document.createElement("h1");
heading.textContent = "Vornalde 桌面版";
const version = document.createElement("p");
version.className = "version";
version.id = "app-version";
version.textContent = `版本 ${APP_VERSION}`;
intro.append(heading, version);

const content = createStatusArea();
content.prepend(intro);
root.append(createTitleBar("Vornalde"), content);
