// Fixed texts of the proxy section. Constants of the page only: nothing from the server,
// a link or a subscription goes in here.
(function (root) {
"use strict";

root.pageScript("PROXY_DESCRIPTIONS", "");

root.PROXY_DESCRIPTIONS = Object.freeze({
  status: Object.freeze({
    alive: "Служба xRay запущена",
    stopped: "Служба xRay остановлена",
    error: "Ошибка выполнения операции",
    unknown: "Неизвестно",
    initial: "Статус неизвестен"
  }),
  buttons: Object.freeze({ start: "Запустить", stop: "Остановить" }),
  install: Object.freeze({
    notInstalled: "xRay не установлен",
    button: "Установить",
    impossible: "Установка невозможна",
    running: "Выполняется установка…",
    failed: "Не удалось установить xRay автоматически",
    hint: "Попробуйте установить xRay вручную командой в терминале:",
    command: "opkg update && opkg install xray",
    copied: "Команда скопирована в буфер обмена",
    copyFailed: "Не удалось скопировать"
  }),
  saved: "Конфигурация xRay сохранена и применена",
  protocols: "Поддерживаются ссылки vless://, vmess://, trojan://, ss://, socks4://, socks5://, socks:// " +
    "и адреса подписок http:// и https://.",
  transports: "Транспорты: tcp, ws, grpc и xhttp; безопасность: tls и reality.",
  ports: "Каждый интерфейс получает свой локальный SOCKS порт: 1300 и выше (1300 + номер интерфейса Proxy).",
  maxServers: "В одном балансировщике может быть не больше 200 серверов.",
  routingProtected: "Конфигурацию routing нельзя удалить",
  card: Object.freeze({
    nameHint: "Только латинские буквы и цифры, не больше 12: другие символы убраны.",
    noName: "Укажите имя интерфейса.",
    noLinks: "Добавьте хотя бы одну ссылку или адрес подписки."
  }),
  strategies: Object.freeze([
    Object.freeze({ value: "leastPing", hint: "самый быстрый отклик по проверкам Observatory (рекомендуется)" }),
    Object.freeze({ value: "leastLoad", hint: "самый стабильный сервер с наименьшей задержкой" }),
    Object.freeze({ value: "random", hint: "случайный сервер для каждого соединения" }),
    Object.freeze({ value: "roundRobin", hint: "серверы по очереди" })
  ])
});
})(this);
