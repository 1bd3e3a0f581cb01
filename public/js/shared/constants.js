// Values and messages shared by the page modules.
(function (root) {
"use strict";

root.pageScript("AppConstants", "APIClient.OUTSIDE");

root.AppConstants = Object.freeze({
  DEBOUNCE_DELAY: 300,
  MAX_FIELD_NAME_LENGTH: 12,
  CONTENT_IDS: Object.freeze([
    "dashboard-content",
    "proxy-content",
    "zvcore-content",
    "info-content",
    "settings-content"
  ]),
  FIELD_TYPES: Object.freeze({ DOMAIN: "domain", CIDR: "cidr" }),
  SERVICE_STATUS: Object.freeze({ ALIVE: "alive" }),
  IPLIST_RESULTS_LIMIT: 100,
  IPLIST_PORTAL_INDEX: root.APIClient.OUTSIDE.IPLIST_TREE,  // defined with the other outside addresses
  TEMPLATE_IDS: Object.freeze({
    NEW_POLICY: "new-policy-template",
    URL_LOADING: "url-loading-template",
    LOADING: "loading-template",
    VALIDATION_WARNING: "validation-warning-template",
    IPLIST_LOADING: "iplist-loading-template",
    GEO_TAGS: "geo-tags-template",
    QUARNET: "quarnet-template"
  }),
  POLICY_BUTTON: Object.freeze({
    CLASS: "dashboard-policy-btn",
    ACTIVE: "active",
    ADD: "add-policy-btn",
    DELETE_ICON: "/assets/sprite/delete.svg",
    DELETE_ICON_CLASS: "policy-delete-icon"
  }),
  MESSAGES: Object.freeze({
    EMPTY_POLICY_NAME: "Имя политики не может быть пустым.",
    POLICY_EXISTS: "Политика с таким именем уже существует.",
    INVALID_LINK: "Неверная ссылка.",
    NOTHING_NEW: "Новых доменов не найдено.",
    SAVED: "Конфигурация успешно сохранена",
    SAVE_ERROR_PREFIX: "Ошибка сохранения: ",
    MIXED_FIELD: "В одном поле не могут одновременно находиться домены и CIDR. Разделите их на разные поля.",
    IPLIST_LOAD_ERROR: "Ошибка при загрузке данных из iplist.",
    IPLIST_NOTHING_FOUND: "Данные не найдены для выбранных порталов."
  })
});
})(this);
