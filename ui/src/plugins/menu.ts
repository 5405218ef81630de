import { listen } from '../bridge';

/** Calls `action` whenever the host reports a choice of the menu item `id`. */
export async function onMenuChoice(id: string, action: () => void): Promise<void> {
  try {
    await listen('menu', (e) => {
      if (e.payload === id) action();
    });
  } catch (error) {
    console.error(`Failed to listen to the menu for ${id}:`, error);
  }
}
