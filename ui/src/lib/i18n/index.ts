export { translate, fill, type Values } from "./translate";
export { I18nProvider, useT, useLanguage, type T } from "./I18n";
export { TABLE } from "./table";
